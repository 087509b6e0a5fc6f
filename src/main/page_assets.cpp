#include "main/page_assets.h"

// Declared outside the namespace, so its definition must be global too.
std::vector<shell::Asset> page_assets_table();

std::vector<shell::Asset> orv::app::page_assets() { return page_assets_table(); }
