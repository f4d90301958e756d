#pragma once
// Windows only: the system's own text of an error code, as UTF-8, for messages.
#include <windows.h>

#include <string>
#include <string_view>

namespace quorvel::platform {

// "Access is denied." for ERROR_ACCESS_DENIED; "error N" when the system has no text.
std::string windowsErrorText(DWORD code);

// UTF-8 of wide text.
std::string utf8OfWide(const wchar_t* text, std::size_t length);

// Wide text of UTF-8 (a port name, an address handed to the shell).
std::wstring wideOfUtf8(std::string_view text);

}  // namespace quorvel::platform
