// lv2_load_check FOLDER URI...: loads each plugin from the LV2 folder FOLDER
// alone (whatever LV2_PATH says), as a host does: found among the folder's
// bundles, its data verified, its binary instantiated at 48000 Hz.  Prints
// one line a plugin, "URI BUNDLE" (the bundle's folder name), and ends with
// 1 when any plugin does not load.
#include <lilv/lilv.h>

#include <cstdio>
#include <string>

namespace {

// The last part of a bundle's URI ("file:///.../name.lv2/"): "name.lv2".
std::string folder_name(const char *bundleUri)
{
    std::string uri = bundleUri;
    while (!uri.empty() && uri.back() == '/')
        uri.pop_back();
    const size_t slash = uri.rfind('/');
    return slash == std::string::npos ? uri : uri.substr(slash + 1);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: lv2_load_check FOLDER URI...\n");
        return 2;
    }
    LilvWorld *world = lilv_world_new();
    LilvNode *path = lilv_new_string(world, argv[1]);
    lilv_world_set_option(world, LILV_OPTION_LV2_PATH, path);
    lilv_node_free(path);
    lilv_world_load_all(world);

    int status = 0;
    for (int i = 2; i < argc; ++i) {
        LilvNode *uri = lilv_new_uri(world, argv[i]);
        const LilvPlugin *plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        lilv_node_free(uri);
        if (plugin == nullptr) {
            std::printf("%s not found\n", argv[i]);
            status = 1;
            continue;
        }
        if (!lilv_plugin_verify(plugin)) {
            std::printf("%s does not verify\n", argv[i]);
            status = 1;
            continue;
        }
        LilvInstance *instance = lilv_plugin_instantiate(plugin, 48000.0, nullptr);
        if (instance == nullptr) {
            std::printf("%s does not instantiate\n", argv[i]);
            status = 1;
            continue;
        }
        lilv_instance_free(instance);
        std::printf("%s %s\n", argv[i],
                    folder_name(lilv_node_as_uri(lilv_plugin_get_bundle_uri(plugin))).c_str());
    }
    lilv_world_free(world);
    return status;
}
