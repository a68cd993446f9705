// FBX, Collada, PLY and 3DS as model data, through the importer's child
// process. Private to the models room.
#pragma once

#include <string>

#include "modeldata/modeldata.h"

namespace tavo {

struct ExchangeModel;

// Reads the file through the importer's child. Throws HostError naming the
// file and what is wrong.
ModelData readExchangeModel(const std::string &path);

// What the child read from the file at path, as ModelData: welded, and with
// every texture name resolved inside the model's folder.
ModelData exchangeModelData(const std::string &path, const ExchangeModel &in);

} // namespace tavo
