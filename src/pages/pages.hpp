#pragma once
// The page files built into the program. Both transports serve them from memory: nothing is read
// from disk at run time.
#include <span>
#include <string_view>

namespace quorvel::pages {

struct PageFile {
    std::string_view path;  // "/index.html", "/assets/index-Bct9fvs7.js"
    std::string_view mime;  // "text/javascript"; module scripts are refused under any other
    std::string_view body;
};

// Every file of the built pages, sorted by path (generated at build time).
std::span<const PageFile> pageFiles();

// The file answering a request path: the file itself; index.html for "/" and for the router's
// history-style paths ("/4590_plan"), so that a reload on any screen shows the pages again;
// nothing for a missing file (a last segment with a dot, such as "/assets/gone.js").
inline const PageFile* resolvePage(std::span<const PageFile> files, std::string_view path) {
    auto find = [&](std::string_view p) -> const PageFile* {
        for (const auto& f : files)
            if (f.path == p) return &f;
        return nullptr;
    };
    if (path.empty() || path == "/") return find("/index.html");
    if (const auto* f = find(path)) return f;
    auto last = path.substr(path.rfind('/') + 1);
    if (last.find('.') != std::string_view::npos) return nullptr;
    return find("/index.html");
}

}  // namespace quorvel::pages
