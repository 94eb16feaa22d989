#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qvx::desktop {

// QVX_MESSAGE_AUTOCLOSE=MS closes every message box after MS milliseconds with its default
// answer, so that whole programs run unattended.
inline constexpr const char* AUTOCLOSE_VARIABLE = "QVX_MESSAGE_AUTOCLOSE";

// What a value of the variable means. The one rule: plain decimal digits are milliseconds
// ("010" is 10, "0" closes at once), up to the largest interval a timer takes. Anything else
// ("0x10", "5ms", "-1", " 5", "1e3", a number beyond the range) is no setting: the boxes stay
// until answered, and `note` says why, for the standard error stream. An empty value is the
// variable left unset, without a note.
struct AutocloseSetting {
    std::optional<int> ms;
    std::string note;  // empty unless the value was refused
};
AutocloseSetting parse_autoclose(std::string_view value);

// The setting as the environment holds it now; a refused value is noted on standard error.
std::optional<int> autoclose_from_environment();

}  // namespace qvx::desktop
