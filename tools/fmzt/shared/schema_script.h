// The shipped schema files read as a list of statements that init-db can
// run one by one, each only when what it makes is missing.
//
// A schema file holds statements ended by ";" (none inside a literal) and
// comment lines starting with "--". Each statement is one of
//   CREATE TABLE <table> (<column> <type>, ...)
//   CREATE [UNIQUE] INDEX <index> ON <table> (...) [WHERE ...]
//   INSERT INTO <table> ...
// with names made of letters, digits and "_"; column names may stand in
// double quotes. Pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fmzt::tool {

struct SchemaStatement {
    enum class Kind { CreateTable, CreateIndex, Insert };
    Kind kind = Kind::CreateTable;
    std::string name;                  // the table or index made, or the table filled
    std::string table;                 // the table the statement works on
    std::vector<std::string> columns;  // CreateTable: the column names, without quotes
    std::string text;                  // the statement, without its ";"
};

// Throws std::runtime_error naming the statement (1-based) that is none of
// the three kinds or whose names cannot be read.
std::vector<SchemaStatement> parseSchema(std::string_view script);

}  // namespace fmzt::tool
