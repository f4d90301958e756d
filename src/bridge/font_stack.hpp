#pragma once
// The pages' text font stack, as the window hands it to its web view. The web view looks every
// family of a stack up for each font size and weight it meets, and a family the machine does not
// have costs as much as one it has (about 1.4 ms each on a machine with the CJK fonts): with the
// stack's four families that Linux machines seldom have, that was half the time the first screen
// took to be drawn. The window therefore sets --installed-font-family to the families of the
// stack the machine has, in the stack's order; since a missing family never supplies a glyph,
// the text looks exactly the same.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::bridge {

// The custom property the pages' text font reads first; the fallback after it is the full stack.
inline constexpr std::string_view kInstalledFontProperty = "--installed-font-family";

// The family names of the stack given as `var(--installed-font-family, <stack>)` in a stylesheet
// (quotes taken off), or nothing when the stylesheet has none.
std::optional<std::vector<std::string>> fontStackIn(std::string_view css);

// A generic family (sans-serif, monospace, system-ui...): always there, never looked up by name.
bool isGenericFamily(std::string_view family);

// The families of `stack` that `installed` finds (generic ones always kept), in order, as a CSS
// value. A family counts as there if its engine-side alternate name is (Helvetica/Arial,
// Times/Times New Roman, Courier/Courier New), as the web view itself then draws it so.
std::string installedFontFamily(const std::vector<std::string>& stack,
                                const std::function<bool(const std::string&)>& installed);

}  // namespace quorvel::bridge
