/*
 * Turns a schema script into a list of statements, each with its kind, the names it touches and
 * its own text. parseSchema first drops whole comment lines, then cuts the rest at each ";" and
 * hands each non-empty piece to readStatement. readStatement reads the leading words of that piece
 * with a Reader. A Reader consumes its view from the front, so each call sees only what earlier
 * calls left. Because words() puts the view back on a mismatch, readStatement can try one
 * statement form after another from the same start.
 */
#include "schema_script.h"

#include <cctype>
#include <initializer_list>
#include <stdexcept>

#include "infUtilities/text.h"

namespace fmzt::tool {
namespace {

// Casts to unsigned char because std::isalnum on a negative char value is undefined.
bool isNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// Works on a copy so that trim can change it in place; the viewed text stays as it is.
std::string trimmed(std::string_view text) {
    std::string out(text);
    trim(out);
    return out;
}

// Reads the statement from left to right: names (bare or in double
// quotes) and single punctuation characters, blanks between them skipped.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // The next name; empty when the next token is not a name.
    std::string name() {
        skipBlanks();
        // A quoted name runs to the next double quote. With no closing quote nothing is consumed
        // and the result is empty, just as when the next character cannot start a bare name.
        if (!text_.empty() && text_.front() == '"') {
            const std::size_t close = text_.find('"', 1);
            if (close == std::string_view::npos) {
                return {};
            }
            std::string quoted(text_.substr(1, close - 1));
            text_.remove_prefix(close + 1);
            return quoted;
        }
        std::size_t n = 0;
        while (n < text_.size() && isNameChar(text_[n])) {
            ++n;
        }
        std::string bare(text_.substr(0, n));
        text_.remove_prefix(n);
        return bare;
    }

    // True, and past it, when the next names are these words (any case).
    bool words(std::initializer_list<std::string_view> expected) {
        // Each word is read with name(), so "create   table" matches as well. On the first
        // mismatch the view is set back, so the caller can try another sequence from the same
        // place.
        const std::string_view saved = text_;
        for (const std::string_view word : expected) {
            if (!isEqualNoCase(name(), word)) {
                text_ = saved;
                return false;
            }
        }
        return true;
    }

    bool punctuation(char c) {
        skipBlanks();
        if (text_.empty() || text_.front() != c) {
            return false;
        }
        text_.remove_prefix(1);
        return true;
    }

    // What stands inside the parentheses that open here, split at the
    // commas outside nested parentheses ("VARCHAR(255)" stays whole).
    std::vector<std::string> parenthesisedList() {
        std::vector<std::string> items;
        if (!punctuation('(')) {
            return items;
        }
        // depth counts the parentheses opened inside the list. Example: "(id INTEGER, name
        // VARCHAR(255)) x" gives "id INTEGER" and "name VARCHAR(255)", and leaves " x" to read.
        int depth = 0;
        std::size_t start = 0;
        for (std::size_t i = 0; i < text_.size(); ++i) {
            const char c = text_[i];
            if (c == '(') {
                ++depth;
            } else if (c == ')' && depth > 0) {
                --depth;
            } else if ((c == ',' && depth == 0) || c == ')') {
                items.push_back(trimmed(text_.substr(start, i - start)));
                start = i + 1;
                if (c == ')') {
                    text_.remove_prefix(i + 1);
                    return items;
                }
            }
        }
        // Without a closing parenthesis the list comes back empty, which readStatement reports as
        // "no column list".
        return {};
    }

private:
    void skipBlanks() {
        while (!text_.empty() && isBlank(static_cast<unsigned char>(text_.front()))) {
            text_.remove_prefix(1);
        }
    }

    std::string_view text_;
};

// Comment lines are removed before the script is cut at ";", so a ";" in a comment line cannot
// split a statement. A "--" written after code on the same line is kept.
std::string withoutCommentLines(std::string_view script) {
    std::string out;
    while (!script.empty()) {
        const std::size_t end = script.find('\n');
        const std::string_view line = script.substr(0, end);
        if (!trimmed(line).starts_with("--")) {
            out.append(line);
            out += '\n';
        }
        // The last line may lack a line feed; it is still kept and gets one.
        script.remove_prefix(end == std::string_view::npos ? script.size() : end + 1);
    }
    return out;
}

SchemaStatement readStatement(std::string_view text, std::size_t number) {
    // The message quotes only the first line of the statement, which may span many lines.
    const auto refuse = [&](const std::string& why) {
        return std::runtime_error("statement " + std::to_string(number) + " (" +
                                  std::string(text.substr(0, text.find('\n'))) + "): " + why);
    };
    SchemaStatement statement;
    statement.text = text;
    Reader reader(text);
    // Each failed words() call restores the reader, so the CREATE forms are all tried from the
    // start. "CREATE UNIQUE INDEX" matches only on the third try.
    if (reader.words({"CREATE", "TABLE"})) {
        statement.kind = SchemaStatement::Kind::CreateTable;
        statement.name = statement.table = reader.name();
        // The first name of each item is taken as the column name. "()" yields one empty item and
        // therefore the missing-name error.
        for (const std::string& definition : reader.parenthesisedList()) {
            Reader column(definition);
            statement.columns.push_back(column.name());
            if (statement.columns.back().empty()) {
                throw refuse("a column definition without a name");
            }
        }
        if (statement.columns.empty()) {
            throw refuse("no column list");
        }
    } else if (reader.words({"CREATE", "INDEX"}) || reader.words({"CREATE", "UNIQUE", "INDEX"})) {
        statement.kind = SchemaStatement::Kind::CreateIndex;
        statement.name = reader.name();
        // Only the index name and its table are read; the column list and any WHERE part stay
        // unparsed in text.
        if (!reader.words({"ON"})) {
            throw refuse("ON <table> expected after the index name");
        }
        statement.table = reader.name();
    } else if (reader.words({"INSERT", "INTO"})) {
        statement.kind = SchemaStatement::Kind::Insert;
        // For INSERT the filled table serves as both name and table; nothing after it is read.
        statement.name = statement.table = reader.name();
    } else {
        throw refuse("not CREATE TABLE, CREATE [UNIQUE] INDEX or INSERT INTO");
    }
    if (statement.name.empty() || statement.table.empty()) {
        throw refuse("a table or index name expected");
    }
    return statement;
}

}  // namespace

std::vector<SchemaStatement> parseSchema(std::string_view script) {
    std::vector<SchemaStatement> statements;
    const std::string text = withoutCommentLines(script);
    std::string_view rest = text;
    while (!rest.empty()) {
        // A piece after the last ";" counts as a statement too. Empty pieces, such as the one
        // after a final ";", are skipped and not numbered.
        const std::size_t end = rest.find(';');
        const std::string statement = trimmed(rest.substr(0, end));
        if (!statement.empty()) {
            // The number is the count of statements kept so far plus one, so only non-empty
            // statements are counted.
            statements.push_back(readStatement(statement, statements.size() + 1));
        }
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return statements;
}

}  // namespace fmzt::tool
