#pragma once

namespace kestrune::KestruneRuntime {

// True while the process runs under the test harness, so that default file locations never
// point at the user's real files. Read afresh on every call; the harness sets it before any test.
bool isTesting();
void setTesting(bool testing);

} // namespace kestrune::KestruneRuntime
