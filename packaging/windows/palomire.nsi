; Palomire's setup program for Windows: a per-user install (no administrator rights) into
; %LOCALAPPDATA%\Programs\Palomire, made on Linux by makensis as a target of the Windows build
; (packaging/windows/setup.cmake passes the defines below).
;
; Parameters (the update service writes them: /P or /S, /UPDATE, then /R /ARGS <arguments>):
;   (none)   the basic interface: folder, progress, a finish page that may start the program
;   /S       quiet: no window at all, nothing asked
;   /P       passive: the progress window only, nothing asked
;   /UPDATE  an update of the installed copy: its folder is kept, and so is what the user changed
;            (a Start-menu shortcut the user removed is not made again)
;   /R       start the program when the setup ends (after a failed update too: the old version)
;   /ARGS    ends the setup's own parameters: the rest of the command line, as it stands (each
;            argument already quoted by the Windows rules), is the program's command line
;   /D=DIR   (NSIS's own, last) install into DIR
; Uninstaller: /S quiet; /REMOVEDATA also removes the user's data (kept otherwise).
;
; Exit codes: 0 done; 1 cancelled by the user; 2 stopped by an error NSIS reports itself;
;   3 Palomire kept running for the whole wait (WAIT_SECONDS) and the setup could not ask;
;   4 the files could not all be replaced: the installed version was put back as it was.
; What it did, and whether it found the WebView2 runtime, goes to %TEMP%\palomire-setup.log.

!ifndef VERSION | PROGRAM | LOADER | LICENSE | FONT_LICENSE | LOADER_LICENSE | ICON | OUTFILE
  !error "makensis needs -DVERSION -DPROGRAM -DLOADER -DLICENSE -DFONT_LICENSE -DLOADER_LICENSE -DICON -DOUTFILE"
!endif

Target amd64-unicode
!ifdef SIGN_UNINSTALLER
  ; A signed release: the first pass hands its uninstaller to the release step, which signs it;
  ; the second pass (SIGNED_UNINSTALLER) carries that one as a file (release.py setup).
  !uninstfinalize `${SIGN_UNINSTALLER}`
!endif
ManifestDPIAware true
RequestExecutionLevel user
!ifdef NO_COMPRESSION
  ; The files stored as they are, so that a test can find them inside the setup.
  SetCompress off
!else
  SetCompressor /SOLID lzma
!endif

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh

!define PRODUCT "Palomire"
; The program's application id (it sets the same one for itself at start), which the Start-menu
; shortcut carries; also the name of the entry in the list of installed programs.
!define APP_ID "io.lumrok.palomire"
!define PUBLISHER "Lumrok"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
!define SCHEME_KEY "Software\Classes\palomire"
; The running instance holds this mutex until it has ended.
!define INSTANCE_LOCK "${APP_ID}-sim"
!ifndef WAIT_SECONDS
  !define WAIT_SECONDS 30
!endif
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
!define INCOMING ".palomire-incoming"
!define PREVIOUS ".palomire-previous"
!define RUNTIME_CLIENT "Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define RUNTIME_CLIENT_WOW "Software\WOW6432Node\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define RUNTIME_PAGE "https://developer.microsoft.com/microsoft-edge/webview2/"
!define EXIT_STILL_RUNNING 3
!define EXIT_ROLLED_BACK 4

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} setup"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "Apache License 2.0"

Var Options      ; the setup's own parameters (before /ARGS)
Var ProgramArgs  ; the program's command line (after /ARGS)
Var Passive
Var Update
Var Relaunch
Var Installed    ; an installed copy was found (its uninstall entry)
Var Moved        ; how many files the swap has put in place

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipFolderPage
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipFinishPage
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!define MUI_FINISHPAGE_RUN_FUNCTION StartProgram
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; ---- helpers for both the setup and the uninstaller ---------------------------------------------

!macro HELPERS un
  ; Appends a line to the log and to the details shown.
  Function ${un}Log
    Exch $0
    Push $1
    DetailPrint "$0"
    ClearErrors
    FileOpen $1 "$TEMP\palomire-setup.log" a
    ${IfNot} ${Errors}
      FileSeek $1 0 END
      FileWriteUTF16LE $1 "$0$\r$\n"
      FileClose $1
    ${EndIf}
    Pop $1
    Pop $0
  FunctionEnd

  ; Whether the whole word $1 is one of the words of $0 (case-insensitive): pushes 1 or 0.
  Function ${un}HasSwitch
    Exch $1
    Exch
    Exch $0
    Push $2
    Push $3
    Push $4
    StrCpy $0 " $0 "
    StrCpy $1 " $1 "
    StrLen $3 $1
    StrCpy $4 0
    StrCpy $2 0
    ${Do}
      StrCpy $2 $0 $3 $4
      ${If} $2 == ""
        StrCpy $2 0
        ${Break}
      ${EndIf}
      ${If} $2 == $1
        StrCpy $2 1
        ${Break}
      ${EndIf}
      IntOp $4 $4 + 1
    ${Loop}
    StrCpy $0 $2
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Exch $0
  FunctionEnd

  ; Waits, at most WAIT_SECONDS, for a running Palomire to end: pushes 1 when none runs (any
  ; more), 0 when it still runs.
  Function ${un}WaitForProgram
    Push $0
    Push $1
    ; SYNCHRONIZE | MUTEX_MODIFY_STATE
    System::Call 'kernel32::OpenMutexW(i 0x00100001, i 0, w "${INSTANCE_LOCK}") p .r0'
    ${If} $0 == 0
      StrCpy $1 1
    ${Else}
      Push "Waiting for the running ${PRODUCT} to end (at most ${WAIT_SECONDS} seconds)"
      Call ${un}Log
      ; Ended: the mutex comes to us abandoned (0x80), or released (0).
      System::Call 'kernel32::WaitForSingleObject(p r0, i ${WAIT_SECONDS}000) i .r1'
      ${If} $1 = 0
      ${OrIf} $1 = 0x80
        System::Call 'kernel32::ReleaseMutex(p r0)'
        StrCpy $1 1
      ${Else}
        StrCpy $1 0
      ${EndIf}
      System::Call 'kernel32::CloseHandle(p r0)'
    ${EndIf}
    StrCpy $0 $1
    Pop $1
    Exch $0
  FunctionEnd

  ; Until no Palomire runs; asks in the basic interface, else ends with EXIT_STILL_RUNNING.
  Function ${un}EnsureProgramEnded
    Push $0
    ${Do}
      Call ${un}WaitForProgram
      Pop $0
      ${If} $0 = 1
        ${Break}
      ${EndIf}
      ${If} ${Silent}
      ${OrIf} $Passive = 1
        Push "${PRODUCT} is still running after ${WAIT_SECONDS} seconds; nothing was changed (exit code ${EXIT_STILL_RUNNING})"
        Call ${un}Log
        SetErrorLevel ${EXIT_STILL_RUNNING}
        Quit
      ${EndIf}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} is still running.$\r$\n$\r$\nQuit it (Quit in its menu in the notification area), then choose Retry." IDRETRY retry
        ; Cancelled by the user: nothing was changed.
        SetErrorLevel 1
        Quit
      retry:
    ${Loop}
    Pop $0
  FunctionEnd
!macroend
!insertmacro HELPERS ""
!insertmacro HELPERS "un."

; Splits the parameters at the first word /ARGS into $Options and $ProgramArgs.
Function SplitParameters
  Push $0
  Push $1
  Push $2
  Push $3
  ${GetParameters} $0
  StrCpy $Options $0
  StrCpy $ProgramArgs ""
  StrCpy $1 0
  ${Do}
    StrCpy $2 $0 5 $1
    ${If} $2 == ""
      ${Break}
    ${EndIf}
    ${If} $2 == "/ARGS"
      IntOp $3 $1 - 1
      StrCpy $2 $0 1 $3
      ${If} $1 = 0
      ${OrIf} $2 == " "
        IntOp $3 $1 + 5
        StrCpy $2 $0 1 $3
        ${If} $2 == ""
        ${OrIf} $2 == " "
          StrCpy $Options $0 $1
          IntOp $3 $3 + 1
          StrCpy $ProgramArgs $0 "" $3
          ${Break}
        ${EndIf}
      ${EndIf}
    ${EndIf}
    IntOp $1 $1 + 1
  ${Loop}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

!macro SWITCH_TO VAR NAME
  Push $Options
  Push "${NAME}"
  Call HasSwitch
  Pop ${VAR}
!macroend

Function .onInit
  Call SplitParameters
  !insertmacro SWITCH_TO $Passive "/P"
  !insertmacro SWITCH_TO $Update "/UPDATE"
  !insertmacro SWITCH_TO $Relaunch "/R"
  StrCpy $Installed 0
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
    StrCpy $Installed 1
    ; An update replaces the installed copy, wherever a /D= in the command line points.
    ${If} $Update = 1
      StrCpy $INSTDIR $0
    ${EndIf}
  ${EndIf}
  ${If} $Passive = 1
    SetAutoClose true
  ${EndIf}
  Delete "$TEMP\palomire-setup.log"
  Push "${PRODUCT} ${VERSION} setup: parameters [$Options], program arguments [$ProgramArgs]"
  Call Log
FunctionEnd

Function SkipFolderPage
  ${If} $Passive = 1
  ${OrIf} $Update = 1
    Abort
  ${EndIf}
FunctionEnd

Function SkipFinishPage
  ${If} $Passive = 1
  ${OrIf} $Relaunch = 1
    Abort
  ${EndIf}
FunctionEnd

Function StartProgram
  Push "Starting $INSTDIR\palomire.exe $ProgramArgs"
  Call Log
  ; Not in its own folder, which would then stay in use until the program ends.
  SetOutPath "$TEMP"
  Exec '"$INSTDIR\palomire.exe" $ProgramArgs'
FunctionEnd

; ---- the engine ---------------------------------------------------------------------------------

; The WebView2 runtime, as the program itself finds it: the loader's own answer, or, where the
; loader cannot be called, the runtime's registrations (per machine, then per user).
Function CheckRuntime
  Push $0
  Push $1
  Push $2
  InitPluginsDir
  SetOutPath "$PLUGINSDIR"
  File "/oname=WebView2Loader.dll" "${LOADER}"
  StrCpy $2 ""
  System::Call '"$PLUGINSDIR\WebView2Loader.dll"::GetAvailableCoreWebView2BrowserVersionString(p 0, *p .r1) i .r0 ? u'
  ${If} $0 == "error"
    ReadRegStr $2 HKLM "${RUNTIME_CLIENT_WOW}" "pv"
    ${If} $2 == ""
      ReadRegStr $2 HKLM "${RUNTIME_CLIENT}" "pv"
    ${EndIf}
    ${If} $2 == ""
      ReadRegStr $2 HKCU "${RUNTIME_CLIENT}" "pv"
    ${EndIf}
    ${If} $2 == "0.0.0.0"
      StrCpy $2 ""
    ${EndIf}
  ${ElseIf} $0 = 0
  ${AndIf} $1 != 0
    System::Call 'kernel32::lstrcpynW(w .r2, p r1, i ${NSIS_MAX_STRLEN})'
    System::Call 'ole32::CoTaskMemFree(p r1)'
  ${EndIf}
  SetOutPath "$INSTDIR"
  ${If} $2 != ""
    Push "The WebView2 runtime is installed: $2"
    Call Log
  ${Else}
    Push "The Microsoft Edge WebView2 Runtime is not installed: ${PRODUCT} needs it to show its window. Download it from ${RUNTIME_PAGE}"
    Call Log
    ${IfNot} ${Silent}
    ${AndIf} $Passive = 0
      MessageBox MB_YESNO|MB_ICONINFORMATION "${PRODUCT} needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.$\r$\n$\r$\nOpen its download page now?" IDNO +2
        ExecShell "open" "${RUNTIME_PAGE}"
    ${EndIf}
  ${EndIf}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; ---- the files ----------------------------------------------------------------------------------

; The files, in the order they are swapped; the program first.
!macro FOR_EACH_FILE MACRO
  !insertmacro ${MACRO} 1 "palomire.exe"
  !insertmacro ${MACRO} 2 "WebView2Loader.dll"
  !insertmacro ${MACRO} 3 "uninstall.exe"
  !insertmacro ${MACRO} 4 "LICENSE.txt"
  !insertmacro ${MACRO} 5 "OFL.txt"
  !insertmacro ${MACRO} 6 "WebView2Loader-LICENSE.txt"
!macroend

; Moves the installed file aside and the new one into place; on a failure, jumps to rollback.
!macro SWAP_FILE INDEX NAME
  ClearErrors
  ${If} ${FileExists} "$INSTDIR\${NAME}"
    Rename "$INSTDIR\${NAME}" "$INSTDIR\${PREVIOUS}\${NAME}"
    IfErrors swap_failed
  ${EndIf}
  Rename "$INSTDIR\${INCOMING}\${NAME}" "$INSTDIR\${NAME}"
  ${If} ${Errors}
    ; This one is half done: its old file goes back first.
    Rename "$INSTDIR\${PREVIOUS}\${NAME}" "$INSTDIR\${NAME}"
    Goto swap_failed
  ${EndIf}
  StrCpy $Moved ${INDEX}
!macroend

; Undoes a file that was swapped completely: the new one goes, the old one (if any) comes back.
!macro UNDO_FILE INDEX NAME
  ${If} $Moved >= ${INDEX}
    Delete "$INSTDIR\${NAME}"
    ${If} ${FileExists} "$INSTDIR\${PREVIOUS}\${NAME}"
      Rename "$INSTDIR\${PREVIOUS}\${NAME}" "$INSTDIR\${NAME}"
    ${EndIf}
  ${EndIf}
!macroend

!macro DELETE_FILE INDEX NAME
  Delete "$INSTDIR\${NAME}"
!macroend

; Sets the application id on the shortcut's property store (PKEY_AppUserModel_ID), through the
; shell's link object: load, set, commit, save.
Function SetShortcutAppId
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  StrCpy $6 "failed"
  System::Call 'ole32::CoCreateInstance(g "{00021401-0000-0000-C000-000000000046}", p 0, i 1, g "{000214F9-0000-0000-C000-000000000046}", *p .r1) i .r0'
  ${If} $0 = 0
    ; IUnknown::QueryInterface(IPersistFile), IPersistFile::Load(STGM_READWRITE)
    System::Call '$1->0(g "{0000010b-0000-0000-C000-000000000046}", *p .r2) i .r0'
    ${If} $0 = 0
      System::Call '$2->5(w "${SHORTCUT}", i 2) i .r0'
      ${If} $0 = 0
        System::Call '$1->0(g "{886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}", *p .r3) i .r0'
        ${If} $0 = 0
          ; PROPERTYKEY {9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}, 5; PROPVARIANT VT_LPWSTR (31)
          System::Call '*(&g16 "{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}", i 5) p .r4'
          System::Call '*(&w128 "${APP_ID}") p .r5'
          System::Call '*(&i2 31, &i2 0, &i2 0, &i2 0, p r5, p 0) p .r0'
          ; IPropertyStore::SetValue, ::Commit; IPersistFile::Save(NULL, TRUE)
          System::Call '$3->6(p r4, p r0) i .r6'
          System::Free $0
          ${If} $6 = 0
            System::Call '$3->7() i .r6'
          ${EndIf}
          ${If} $6 = 0
            System::Call '$2->6(p 0, i 1) i .r6'
          ${EndIf}
          System::Free $4
          System::Free $5
          System::Call '$3->2()'
        ${EndIf}
      ${EndIf}
      System::Call '$2->2()'
    ${EndIf}
    System::Call '$1->2()'
  ${EndIf}
  ${If} $6 = 0
    Push "The shortcut ${SHORTCUT} carries the application id ${APP_ID}"
  ${Else}
    Push "Could not set the application id on the shortcut ${SHORTCUT} ($6)"
  ${EndIf}
  Call Log
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

Section "Palomire" SecProgram
  SectionIn RO
  SetShellVarContext current
  Call EnsureProgramEnded

  ; Everything new is unpacked beside the installed files first: a failure here changes nothing.
  RMDir /r "$INSTDIR\${INCOMING}"
  RMDir /r "$INSTDIR\${PREVIOUS}"
  SetOutPath "$INSTDIR\${INCOMING}"
  ClearErrors
  File "/oname=palomire.exe" "${PROGRAM}"
  File "/oname=WebView2Loader.dll" "${LOADER}"
  File "/oname=LICENSE.txt" "${LICENSE}"
  File "/oname=OFL.txt" "${FONT_LICENSE}"
  File "/oname=WebView2Loader-LICENSE.txt" "${LOADER_LICENSE}"
!ifdef SIGNED_UNINSTALLER
  File "/oname=uninstall.exe" "${SIGNED_UNINSTALLER}"
!else
  WriteUninstaller "$INSTDIR\${INCOMING}\uninstall.exe"
!endif
  IfErrors unpack_failed
  CreateDirectory "$INSTDIR\${PREVIOUS}"
  SetOutPath "$INSTDIR"

  ; Then each file is swapped by two renames in the same folder.
  StrCpy $Moved 0
  !insertmacro FOR_EACH_FILE SWAP_FILE
  Goto swapped

  unpack_failed:
    StrCpy $Moved 0
  swap_failed:
    !insertmacro FOR_EACH_FILE UNDO_FILE
    SetOutPath "$TEMP"
    RMDir /r "$INSTDIR\${INCOMING}"
    RMDir /r "$INSTDIR\${PREVIOUS}"
    RMDir "$INSTDIR"
    Push "The files in $INSTDIR could not all be replaced; the installed version was kept (exit code ${EXIT_ROLLED_BACK})"
    Call Log
    ${If} $Relaunch = 1
    ${AndIf} ${FileExists} "$INSTDIR\palomire.exe"
      Call StartProgram
    ${EndIf}
    ${IfNot} ${Silent}
    ${AndIf} $Passive = 0
      MessageBox MB_OK|MB_ICONSTOP "The files in $INSTDIR could not all be replaced. The installed version of ${PRODUCT} was kept."
    ${EndIf}
    SetErrorLevel ${EXIT_ROLLED_BACK}
    Quit

  swapped:
  RMDir /r "$INSTDIR\${PREVIOUS}"
  RMDir /r "$INSTDIR\${INCOMING}"
  Push "Installed ${PRODUCT} ${VERSION} in $INSTDIR"
  Call Log

  ; The scheme, for this user: a link arrives as the program's one argument.
  WriteRegStr HKCU "${SCHEME_KEY}" "" "URL:${PRODUCT}"
  WriteRegStr HKCU "${SCHEME_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${SCHEME_KEY}\DefaultIcon" "" '"$INSTDIR\palomire.exe",0'
  WriteRegStr HKCU "${SCHEME_KEY}\shell\open\command" "" '"$INSTDIR\palomire.exe" "%1"'

  ; The Start-menu shortcut; an update does not bring back one the user removed.
  ${If} $Update = 1
  ${AndIf} $Installed = 1
  ${AndIfNot} ${FileExists} "${SHORTCUT}"
    Push "The Start-menu shortcut was removed; the update leaves it so"
    Call Log
  ${Else}
    CreateShortCut "${SHORTCUT}" "$INSTDIR\palomire.exe" "" "$INSTDIR\palomire.exe" 0 SW_SHOWNORMAL "" "${PRODUCT}"
    Call SetShortcutAppId
  ${EndIf}

  ; The entry in the list of installed programs.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\palomire.exe",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  Call CheckRuntime
SectionEnd

Function .onInstSuccess
  ${If} $Relaunch = 1
    Call StartProgram
  ${EndIf}
FunctionEnd

; ---- the uninstaller ----------------------------------------------------------------------------

Var RemoveData


Section "un.${PRODUCT}" SecUnProgram
  SectionIn RO
  SetShellVarContext current
  Call un.EnsureProgramEnded
  !insertmacro FOR_EACH_FILE DELETE_FILE
  RMDir /r "$INSTDIR\${INCOMING}"
  RMDir /r "$INSTDIR\${PREVIOUS}"
  ; Only an empty folder goes: the user may have chosen one that holds other files.
  SetOutPath "$TEMP"
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  ; The scheme only while it still opens this copy.
  ReadRegStr $0 HKCU "${SCHEME_KEY}\shell\open\command" ""
  ${If} $0 == '"$INSTDIR\palomire.exe" "%1"'
    DeleteRegKey HKCU "${SCHEME_KEY}"
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  Push "Removed ${PRODUCT} from $INSTDIR"
  Call un.Log
SectionEnd

Section /o "un.Your settings, window state, log and web data" SecData
  SetShellVarContext current
  RMDir /r "$APPDATA\${APP_ID}"
  RMDir /r "$LOCALAPPDATA\${APP_ID}"
SectionEnd

Section "-un.Report"
  SetShellVarContext current
  ${If} ${SectionIsSelected} ${SecData}
    Push "Your data was removed: $APPDATA\${APP_ID} and $LOCALAPPDATA\${APP_ID}"
  ${Else}
    Push "Your data was kept: $APPDATA\${APP_ID} (settings, window state) and $LOCALAPPDATA\${APP_ID} (log, web data)"
  ${EndIf}
  Call un.Log
SectionEnd

Function un.onInit
  ${GetParameters} $Options
  StrCpy $Passive 0
  Push $Options
  Push "/REMOVEDATA"
  Call un.HasSwitch
  Pop $RemoveData
  ${If} $RemoveData = 1
    SectionSetFlags ${SecData} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecUnProgram} "The program, its Start-menu shortcut, the palomire: links and its entry in the list of installed programs."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecData} "Kept unless chosen: $APPDATA\${APP_ID} and $LOCALAPPDATA\${APP_ID}."
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END
