// How the programs read an option from their command line: "--name value"
// and "--name=value" mean the same.
#ifndef OZMET_TOOLS_OPTIONARGUMENT_H
#define OZMET_TOOLS_OPTIONARGUMENT_H

#include <optional>
#include <string>

namespace ozmet::tools {

// An option as spelled in one argument: `name` is the text before the first
// '=' (the whole argument when it holds none), and `value` the text after
// that '=', absent when there is none (the value, if the option takes one,
// is then the next argument).
struct OptionArgument {
  std::string name;
  std::optional<std::string> value;
};

OptionArgument splitOptionArgument(const std::string &argument);

} // namespace ozmet::tools

#endif // OZMET_TOOLS_OPTIONARGUMENT_H
