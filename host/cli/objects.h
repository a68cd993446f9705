// Which objects and layers a run draws: the object that a --layer path names
// by its first row, the layers that --all-surfaces and --all-objects compose
// over the chosen one, and the UV tiles that --udim draws one by one.
// Private to the cli room.
#pragma once

#include <map>
#include <set>
#include <vector>

#include "cli/cli.h"

namespace tavo::cli {

// A layer that a run draws, with the object item whose tree shows it.
struct DrawnLayer {
    int object = -1; // index into Scene::items
    int layer = -1;  // index into Scene::layers
};

// The object item whose first row the actions' last --layer path starts
// with, when the first selected object has no row of that path and that
// object has one; -1 otherwise.
int objectOfLayerPath(const Scene &scene, const std::vector<toolkit::PanelAction> &actions);
// Makes the item the first of the selection, as a person clicking it
// would (added in front when it is not selected).
void selectFirst(Scene &scene, int item);

// The layers drawn over the actions' chosen layer of the first selected
// object, in order: with --all-surfaces, one of every other surface of the
// object on the chosen UV map; with --all-objects, then for every other
// object (of the selection when --select names several, else of the scene)
// its layer reading the chosen layer's image (for a layer without an image,
// on the same UV map) and, with --all-surfaces, its other surfaces' layers
// on that UV map. None when the actions choose no drawable layer. Throws
// HostError for a chosen layer that is not UV-mapped.
std::vector<DrawnLayer> composingLayers(const Scene &scene, const std::vector<toolkit::PanelAction> &actions,
                                        const Options &options);

// The UV tiles (1001, 1002, ...) that hold polygons of the layers a run of
// the actions draws, the chosen one and those composed over it, in order;
// none when the actions choose no drawable layer. Tile -1 comes first when
// some of those polygons lie outside every tile. Throws HostError for a
// chosen layer that is not UV-mapped.
std::vector<int> drawnTiles(const Scene &scene, const std::vector<toolkit::PanelAction> &actions,
                            const Options &options);

// The tiles that an object's surfaces occupy in a UV map, each map's
// counted once for all surfaces.
class TileCoverage {
  public:
    TileCoverage(const Scene &scene, int item);
    // Ascending; none for a surface without polygons in the map; -1 first
    // when some of its polygons lie outside every tile (polygonTile).
    std::vector<int> of(int surface, int uvMap);
    // The same without -1: the tiles themselves.
    std::vector<int> occupied(int surface, int uvMap);

  private:
    const Scene &scene_;
    int item_;
    std::map<std::string, int> tags_;
    std::map<int, std::vector<std::set<int>>> byMap_; // by UV map, then by surface tag
};

} // namespace tavo::cli
