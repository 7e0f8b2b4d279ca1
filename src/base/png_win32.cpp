// PNG codec of the Windows build over the Windows Imaging Component, which every Windows has (the
// Linux build uses libspng, which has no mingw build here). Same contract as png.hpp: RGBA8 in,
// RGBA8 out, no gamma or colour-space correction, so decoding an encoded picture gives back exactly
// its bytes.
#include <objbase.h>
#include <shlwapi.h>
#include <wincodec.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "base/png.hpp"

namespace palomire {
namespace {

// A COM reference that releases itself.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() {
    if (m_ptr) m_ptr->Release();
  }
  T** out() { return &m_ptr; }
  T* operator->() const { return m_ptr; }
  T* get() const { return m_ptr; }

 private:
  T* m_ptr = nullptr;
};

// Callers come from any thread (badges are drawn on workers): join the thread's apartment if it
// has one, else enter the multi-threaded one for the duration of the call.
class ComScope {
 public:
  ComScope() : m_hr(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(m_hr)) ::CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  bool usable() const { return SUCCEEDED(m_hr) || m_hr == RPC_E_CHANGED_MODE; }

 private:
  HRESULT m_hr;
};

std::string hr_text(const char* what, HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  return std::string(what) + " (HRESULT " + code + ")";
}

Result<void> make_factory(ComRef<IWICImagingFactory>& factory) {
  const HRESULT hr = ::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_PPV_ARGS(factory.out()));
  if (FAILED(hr)) return fail(hr_text("the imaging component is not available", hr));
  return ok();
}

// WIC's PNG coder works in blue-green-red-alpha; ours is red-green-blue-alpha.
void swap_red_blue(std::vector<std::uint8_t>& pixels) {
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_png(const Image& image) {
  if (auto encodable = check_png_encodable(image); !encodable)
    return std::unexpected(encodable.error());
  ComScope com;
  if (!com.usable()) return fail("PNG encode: COM is not available on this thread");
  ComRef<IWICImagingFactory> factory;
  if (auto r = make_factory(factory); !r) return fail("PNG encode: " + r.error_text());

  ComRef<IStream> stream;
  stream.out()[0] = ::SHCreateMemStream(nullptr, 0);
  if (!stream.get()) return fail("PNG encode: out of memory");
  ComRef<IWICBitmapEncoder> encoder;
  HRESULT hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.out());
  if (SUCCEEDED(hr)) hr = encoder->Initialize(stream.get(), WICBitmapEncoderNoCache);
  ComRef<IWICBitmapFrameEncode> frame;
  if (SUCCEEDED(hr)) hr = encoder->CreateNewFrame(frame.out(), nullptr);
  if (SUCCEEDED(hr)) hr = frame->Initialize(nullptr);
  if (SUCCEEDED(hr)) hr = frame->SetSize(image.width, image.height);
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
  if (SUCCEEDED(hr)) hr = frame->SetPixelFormat(&format);
  if (SUCCEEDED(hr) && format != GUID_WICPixelFormat32bppBGRA)
    hr = WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
  std::vector<std::uint8_t> bgra = image.rgba;
  swap_red_blue(bgra);
  if (SUCCEEDED(hr)) {
    hr = frame->WritePixels(image.height, image.width * 4, static_cast<UINT>(bgra.size()),
                            bgra.data());
  }
  if (SUCCEEDED(hr)) hr = frame->Commit();
  if (SUCCEEDED(hr)) hr = encoder->Commit();
  if (FAILED(hr)) return fail(hr_text("PNG encode", hr));

  STATSTG stat{};
  hr = stream->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) return fail(hr_text("PNG encode", hr));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stat.cbSize.QuadPart));
  LARGE_INTEGER start{};
  hr = stream->Seek(start, STREAM_SEEK_SET, nullptr);
  ULONG read = 0;
  if (SUCCEEDED(hr)) hr = stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
  if (FAILED(hr) || read != bytes.size()) return fail(hr_text("PNG encode", hr));
  return bytes;
}

Result<Image> decode_png(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return fail("PNG decode: no data");
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() < sizeof kSignature ||
      !std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin())) {
    return fail("PNG decode: not a PNG file");
  }
  if (bytes.size() > UINT32_MAX) return fail("PNG decode: file too large");
  ComScope com;
  if (!com.usable()) return fail("PNG decode: COM is not available on this thread");
  ComRef<IWICImagingFactory> factory;
  if (auto r = make_factory(factory); !r) return fail("PNG decode: " + r.error_text());

  ComRef<IStream> stream;
  stream.out()[0] = ::SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size()));
  if (!stream.get()) return fail("PNG decode: out of memory");
  ComRef<IWICBitmapDecoder> decoder;
  HRESULT hr = factory->CreateDecoder(GUID_ContainerFormatPng, nullptr, decoder.out());
  if (SUCCEEDED(hr)) hr = decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand);
  ComRef<IWICBitmapFrameDecode> frame;
  if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, frame.out());
  UINT width = 0;
  UINT height = 0;
  if (SUCCEEDED(hr)) hr = frame->GetSize(&width, &height);
  if (FAILED(hr)) return fail(hr_text("PNG decode", hr));
  // A hostile header must not make us allocate gigabytes.
  if (width == 0 || height == 0 || width > kMaxPngSide || height > kMaxPngSide) {
    return fail("PNG decode: image size out of range");
  }
  // Palette, grey and 16-bit pictures are converted; a tRNS chunk becomes alpha.
  ComRef<IWICFormatConverter> converter;
  hr = factory->CreateFormatConverter(converter.out());
  if (SUCCEEDED(hr)) {
    hr = converter->Initialize(frame.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                               nullptr, 0.0, WICBitmapPaletteTypeCustom);
  }
  Image image;
  image.width = width;
  image.height = height;
  image.rgba.resize(std::size_t{width} * height * 4);
  if (SUCCEEDED(hr)) {
    hr = converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(image.rgba.size()),
                               image.rgba.data());
  }
  if (FAILED(hr)) return fail(hr_text("PNG decode", hr));
  swap_red_blue(image.rgba);
  return image;
}

}  // namespace palomire
