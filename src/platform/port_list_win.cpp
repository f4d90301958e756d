// The serial ports Windows knows: the values of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, one per
// port, each naming it ("COM3").
#include <windows.h>

#include "platform/port_list.hpp"
#include "platform/windows_error.hpp"

namespace quorvel::platform {
// Gathers the string data of each value under the key; when the key cannot be opened, the list is
// empty.
std::vector<std::string> serialPortNames() {
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                        &key) != ERROR_SUCCESS)
        return names;
    for (DWORD i = 0;; ++i) {
        wchar_t valueName[256];
        // The call overwrites both sizes with the lengths it found, so they are set anew each
        // round. This one counts characters, dataSize bytes.
        DWORD valueNameSize = 256;
        wchar_t data[256];
        DWORD dataSize = sizeof data;
        DWORD type = 0;
        LONG rc = ::RegEnumValueW(key, i, valueName, &valueNameSize, nullptr, &type,
                                  reinterpret_cast<BYTE*>(data), &dataSize);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS || type != REG_SZ) continue;
        // Registry strings may be stored with or without a closing null: "COM3" with one is 10
        // bytes, 5 characters, trimmed to 4.
        std::size_t chars = dataSize / sizeof(wchar_t);
        while (chars > 0 && data[chars - 1] == L'\0') --chars;
        if (chars > 0) names.push_back(utf8OfWide(data, chars));
    }
    ::RegCloseKey(key);
    sortPortNames(names);
    return names;
}

}  // namespace quorvel::platform
