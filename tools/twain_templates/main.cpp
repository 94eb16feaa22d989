// Writes the data source's three template bitmaps into a folder, as the build puts them beside
// the library: qvx_twain_templates FOLDER
#include <cstdio>
#include <filesystem>
#include <string>

#include "pipeline/atomic_file.h"
#include "twain/template_bitmap.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qvx_twain_templates FOLDER\n");
        return 1;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const int sizes[][2] = {{1024, 768}, {512, 384}, {256, 192}};
    for (const auto& size : sizes) {
        const auto name = qvx::twain::template_name(size[0], size[1]);
        const auto bytes = qvx::twain::make_template_file(size[0], size[1]);
        std::string why;
        if (!qvx::pipeline::write_file_atomically(folder / name, bytes, &why)) {
            std::fprintf(stderr, "qvx_twain_templates: cannot write %s: %s\n",
                         (folder / name).c_str(), why.c_str());
            return 1;
        }
    }
    return 0;
}
