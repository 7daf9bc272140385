#include "base/option_value.h"

namespace vexa {

std::string lastOptionValue(const std::vector<std::string>& arguments, std::string_view option) {
    std::string value;
    for (const auto& argument : arguments) {
        if (argument.starts_with(option)) value = argument.substr(option.size());
    }
    return value;
}

}  // namespace vexa
