#pragma once
// The arguments of a one-shot command's JSON request, read by name: a missing or null argument
// takes its default or is reported as required; a value of the wrong kind is reported by name.
// Every complaint is a std::invalid_argument whose message the command prints.
#include <cstdint>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json.h"
#include "core/consequence.h"

namespace tillhaven::launch {

using consequence::Card;

struct CommandRequest {
    const Json& j;

    const Json* find(const char* key) const {
        auto it = j.find(key);
        return it == j.end() || it->is_null() ? nullptr : &*it;
    }
    double number(const char* key, std::optional<double> fallback = std::nullopt) const {
        const Json* v = find(key);
        if (!v) {
            if (fallback) return *fallback;
            throw std::invalid_argument(std::string(key) + " is required");
        }
        if (!v->is_number()) throw std::invalid_argument(std::string(key) + " must be a number");
        return v->get<double>();
    }
    std::optional<double> optional_number(const char* key) const {
        return find(key) ? std::optional<double>(number(key)) : std::nullopt;
    }
    std::optional<int> optional_integer(const char* key) const {
        const Json* v = find(key);
        if (!v) return std::nullopt;
        if (!v->is_number_integer())
            throw std::invalid_argument(std::string(key) + " must be a whole number");
        const auto n = v->get<std::int64_t>();
        if (n < -1000000 || n > 1000000)
            throw std::invalid_argument(std::string(key) + " is out of range");
        return static_cast<int>(n);
    }
    int integer(const char* key, int fallback) const {
        return optional_integer(key).value_or(fallback);
    }
    // An argument that must be present, of any kind.
    const Json& value(const char* key) const {
        const Json* v = find(key);
        if (!v) throw std::invalid_argument(std::string(key) + " is required");
        return *v;
    }
    std::optional<std::string> text(const char* key) const {
        const Json* v = find(key);
        if (!v) return std::nullopt;
        if (!v->is_string()) throw std::invalid_argument(std::string(key) + " must be a text");
        return v->get<std::string>();
    }
    std::string strategy() const { return text("strategy").value_or("avalanche"); }
    std::vector<Card> cards() const {
        const Json* v = find("cards");
        if (!v || !v->is_array()) throw std::invalid_argument("cards must be an array");
        std::vector<Card> out;
        for (const auto& c : *v) out.push_back(consequence::card_from_json(c));
        return out;
    }
};

inline Json optional_json(const std::optional<double>& v) {
    return v ? Json(*v) : Json();
}

// The whole of a JSON command: the request read from standard input, `run` applied, the answer
// printed; a request that is not JSON or that `run` refuses is explained on standard error as
// "tillhaven <name>: <why>" with exit status 2.
template <class Run>
int run_json_command(const char* name, Run run) {
    std::stringstream input;
    input << std::cin.rdbuf();
    auto body = parse_json(input.str());
    if (!body) {
        std::cerr << "tillhaven " << name << ": standard input is not JSON\n";
        return 2;
    }
    try {
        std::cout << dump_json(run(*body)) << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "tillhaven " << name << ": " << e.what() << "\n";
        return 2;
    }
}

}  // namespace tillhaven::launch
