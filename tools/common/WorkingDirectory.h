// The process's working directory, as the programs take relative paths
// from it.
#ifndef OZMET_TOOLS_WORKINGDIRECTORY_H
#define OZMET_TOOLS_WORKINGDIRECTORY_H

#include <string>

namespace ozmet::tools {

// The absolute path of the working directory, or the empty string with the
// system's reason stored in `reason`.
std::string workingDirectory(std::string &reason);

} // namespace ozmet::tools

#endif // OZMET_TOOLS_WORKINGDIRECTORY_H
