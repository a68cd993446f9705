// The browser page's files, built into tavo-host (generated from
// host/toolkit/web/ at build time).
#pragma once

#include <string>

namespace tavo::toolkit {

// The bytes of the asset of that file name ("index.html", "app.js",
// "app.css"), or "" for none.
std::string webAsset(const std::string &name);

} // namespace tavo::toolkit
