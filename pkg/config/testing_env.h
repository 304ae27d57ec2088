// Test helpers of the configuration package: a clean process environment and
// a fresh registry for every test.
#ifndef CONFIG_TESTING_ENV_H
#define CONFIG_TESTING_ENV_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pkg/config/config.h"

extern char** environ;

namespace config {

// Removes every ZARVO_ variable of the process environment.
inline void clearZarvoEnvironment() {
  std::vector<std::string> names;
  for (char** e = environ; *e != nullptr; e++) {
    const std::string entry = *e;
    if (entry.rfind("ZARVO_", 0) == 0) names.push_back(entry.substr(0, entry.find('=')));
  }
  for (const std::string& n : names) unsetenv(n.c_str());
}

// Each test starts with a new registry over its own Config and no ZARVO_
// variables; the variables it sets are removed afterwards.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clearZarvoEnvironment();
    InitConfig(cf_);
  }
  void TearDown() override { clearZarvoEnvironment(); }

  // Runs ParseParms over the command line `args` (program name added).
  zarvo::Error parse(std::vector<std::string> args) {
    args.insert(args.begin(), "xb_prometheus");
    SetProgramArgs(std::move(args));
    return ParseParms();
  }
  static void env(const char* name, const char* value) { setenv(name, value, 1); }

  Config cf_;
};

}  // namespace config

#endif  // CONFIG_TESTING_ENV_H
