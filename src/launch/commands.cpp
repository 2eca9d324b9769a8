#include "launch/commands.h"

#include <fstream>
#include <iostream>
#include <sstream>

#include "bank_importer/parsers.h"
#include "common/encoding.h"
#include "common/json.h"

namespace tillhaven::launch {

int parse_command(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: tillhaven parse FILE\n";
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::cerr << "tillhaven parse: cannot open " << argv[2] << "\n";
        return 2;
    }
    std::stringstream bytes;
    bytes << in.rdbuf();
    // Read as the import preview reads an upload: UTF-8, invalid bytes replaced.
    const std::string text = utf8_replace_invalid(bytes.str());
    bank::ParseResult result = bank::detect_and_parse(text, argv[2]);
    Json records = Json::array();
    for (const auto& r : result.records) records.push_back(bank::to_json(r));
    Json out = {{"bank", result.bank}, {"records", records}, {"warnings", result.warnings}};
    std::cout << out.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
    return 0;
}

}  // namespace tillhaven::launch
