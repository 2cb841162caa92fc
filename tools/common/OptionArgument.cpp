/*
 * Splits at the first '=' only: "--a=b=c" gives "--a" and "b=c", and "--a=" an empty value, not an
 * absent one.
 */
#include "OptionArgument.h"

namespace ozmet::tools {

OptionArgument splitOptionArgument(const std::string &argument) {
  const std::size_t equals = argument.find('=');
  if (equals == std::string::npos)
    return {argument, std::nullopt};
  return {argument.substr(0, equals), argument.substr(equals + 1)};
}

} // namespace ozmet::tools
