// The port library's list: it knows the kernel's serial devices (USB adapters included).
#include <libserialport.h>

#include "platform/port_list.hpp"

namespace quorvel::platform {

std::vector<std::string> serialPortNames() {
    std::vector<std::string> names;
    sp_port** ports = nullptr;
    if (sp_list_ports(&ports) != SP_OK) return names;
    for (int i = 0; ports[i]; ++i) names.emplace_back(sp_get_port_name(ports[i]));
    sp_free_port_list(ports);
    sortPortNames(names);
    return names;
}

}  // namespace quorvel::platform
