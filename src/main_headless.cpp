// Process entry of `palomire-headless`: the same front end as the desktop `palomire`, then the
// program in this executable, which takes over the front end's instance claim.
#include "app/run.hpp"
#include "launch/front_end.hpp"

int main(int argc, char** argv) {
  palomire::EarlyClaim claim;
  if (auto status = palomire::run_front_end(argc, argv, claim)) return *status;
  return palomire::run(argc, argv, palomire::take_over_early_claim(std::move(claim)));
}
