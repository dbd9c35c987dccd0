// The program's version as the build found it: `git describe` in a repository, otherwise the
// project's version (see cmake/version.cmake).
#pragma once

namespace ks {
const char* program_version();
}
