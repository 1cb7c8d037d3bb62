/*
 * Splits a text file of flists at blank lines into chunks and parses each chunk that holds a field
 * with pin_flist_from_text. A parse error is mapped back to a line of the file. readOneFlist
 * builds on readFlists to demand exactly one flist, and flistOnOneLine goes the other way,
 * printing a parsed flist compactly. Reading stops at the first error, leaving the flists parsed
 * before it in out.
 */
#include "flist_file.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fmzt::tool {
namespace {

// A line of blanks, tabs and carriage returns only counts as blank, so CRLF files split the same
// way.
bool isBlankLine(const std::string& line) {
    return line.find_first_not_of(" \t\r") == std::string::npos;
}

// A line that holds a field, not only a comment.
bool isFieldLine(const std::string& line) {
    const std::size_t first = line.find_first_not_of(" \t\r");
    return first != std::string::npos && line[first] != '#';
}

// Parses one flist whose first line is line `firstLine` of the file.
FlistPtr parseChunk(const std::string& path, const std::string& text, int firstLine, std::string& error) {
    pin_errbuf_t ebuf{};
    // The FlistPtr owns the result, so a flist built before an error is destroyed on the error
    // path.
    FlistPtr flistp(pin_flist_from_text(text.c_str(), &ebuf));
    if (PIN_ERR_IS_ERR(&ebuf) || !flistp) {
        error = path + ":" + std::to_string(firstLine + ebuf.rec_id - 1) + ": " +
                pin_flist_text_problem(ebuf.value);
        return nullptr;
    }
    return flistp;
}

}  // namespace

bool readFlists(const std::string& path, std::vector<FlistPtr>& out, std::string& error) {
    // Binary mode keeps every byte, including '\r' and byte 0, so the checks below see them.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot be read";
        return false;
    }
    std::string line;
    std::string chunk;
    int lineNumber = 0;
    // The file line of the chunk's first line. It is moved past each blank line.
    int chunkStart = 1;
    bool chunkHasField = false;
    // A chunk of comments only, such as a file's heading, is no flist.
    auto flush = [&]() {
        if (chunkHasField) {
            FlistPtr flistp = parseChunk(path, chunk, chunkStart, error);
            if (!flistp) {
                return false;
            }
            out.push_back(std::move(flistp));
        }
        chunk.clear();
        chunkHasField = false;
        return true;
    };
    while (std::getline(in, line)) {
        ++lineNumber;
        // The parser takes a C string: a byte 0 would silently end the
        // text there, and every field behind it would be lost.
        if (line.find('\0') != std::string::npos) {
            error =
                path + ":" + std::to_string(lineNumber) + ": byte 0 in the line: the text form forbids it";
            return false;
        }
        if (isBlankLine(line)) {
            if (!flush()) {
                return false;
            }
            // The next chunk begins on the line after this blank one.
            chunkStart = lineNumber + 1;
            continue;
        }
        chunk += line;
        // getline drops the '\n', so it is added back to keep the chunk's lines apart for the
        // parser.
        chunk += '\n';
        chunkHasField = chunkHasField || isFieldLine(line);
    }
    // The last chunk need not be followed by a blank line.
    return flush();
}

FlistPtr readOneFlist(const std::string& path, std::string& error) {
    std::vector<FlistPtr> flists;
    if (!readFlists(path, flists, error)) {
        return nullptr;
    }
    // A file holding no flist, for example one of comments only, is refused as well.
    if (flists.size() != 1) {
        error = path + ": holds " + std::to_string(flists.size()) + " flists, a request is one";
        return nullptr;
    }
    return std::move(flists.front());
}

std::string flistOnOneLine(const pin_flist_t* flistp) {
    if (flistp == nullptr) {
        return "null";
    }
    char* text = pin_flist_to_text(flistp);
    // The text is copied into the stream before std::free releases it. A null text prints as "{}".
    std::istringstream lines(text != nullptr ? text : "");
    std::free(text);
    std::string joined;
    std::string line;
    while (std::getline(lines, line)) {
        // Leading blanks are cut and blank lines skipped before the lines are joined with "; ".
        const std::size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos) {
            continue;
        }
        joined += (joined.empty() ? "" : "; ") + line.substr(start);
    }
    return joined.empty() ? "{}" : joined;
}

}  // namespace fmzt::tool
