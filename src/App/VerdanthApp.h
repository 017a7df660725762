#pragma once

struct LaunchOptions;

// The application with its windows.
namespace VerdanthApp {
int run(int argc, char** argv, const LaunchOptions& options);
// Under a unit-test host: no window, no environment, no database.
int runTestHost(int argc, char** argv);
} // namespace VerdanthApp
