#pragma once
#include <cstdint>
#include <string>

namespace corvane::formats {

std::string format_time(double t);            // six characters wide
std::string format_node_compact(uint64_t n);  // at least five, "100K"
std::string format_node(uint64_t n);          // at least six, " 100 k"
std::string variable_format_time(double t);
std::string variable_format_node(uint64_t n);

}  // namespace corvane::formats
