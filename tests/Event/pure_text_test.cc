// The store's texts that need no database: connection string, statement
// texts, diagnostic text.
#include <gtest/gtest.h>

#include "Event/connection_string.h"
#include "Event/database_error.h"
#include "Event/event_id_recordset.h"
#include "Event/odbc_call.h"
#include "Event/statement_text.h"
#include "Event/store_log.h"

namespace fmzt {
namespace {

// A value is wrapped in braces when it contains ';', '=', '{' or '}', or starts or ends with a
// blank. Each '}' inside is doubled, so "a}b}" becomes "{a}}b}}}". An inner blank alone needs no
// braces.
TEST(ConnectionStringTest, EscapesOnlyValuesThatNeedIt) {
    struct Case {
        const char* name;
        const char* value;
        const char* written;
    };
    const Case cases[] = {
        {"plain", "secret", "secret"},         {"empty", "", ""},
        {"semicolon", "a;UID=x", "{a;UID=x}"}, {"equals", "a=b", "{a=b}"},
        {"open brace", "a{b", "{a{b}"},        {"close brace doubled", "a}b}", "{a}}b}}}"},
        {"leading blank", " a", "{ a}"},       {"trailing blank", "a ", "{a }"},
        {"inner blank", "a b", "a b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(connectionStringValue(c.value), c.written) << c.name;
    }
}

TEST(ConnectionStringTest, EmptyPasswordStillCompletesTheString) {
    // PWD= is written even when empty, and every pair ends with ';'.
    EXPECT_EQ(connectionString("events", "zt", ""), "DSN=events;UID=zt;PWD=;");
    EXPECT_EQ(connectionString("events", "zt", "p;w"), "DSN=events;UID=zt;PWD={p;w};");
}

// A driver's message about a failed connect may repeat the password in any
// of the forms the connection string gave it.
TEST(ConnectionStringTest, MaskedPasswordHidesEveryFormOfIt) {
    struct Case {
        const char* name;
        const char* text;
        const char* password;
        const char* shown;
    };
    // Every occurrence is replaced by "****", whether given as is, in braces with '}' doubled, or
    // doubled without braces. A password that is itself "**" is masked once and not masked again
    // inside the mask.
    const Case cases[] = {
        {"as given, twice", "bad pw s3cret for s3cret", "s3cret", "bad pw **** for ****"},
        {"escaped in braces", "PWD={a;b}}c}; refused", "a;b}c", "PWD=****; refused"},
        {"escaped without braces", "value a;b}}c is wrong", "a;b}c", "value **** is wrong"},
        {"as given beside escaped", "a;b}c or {a;b}}c}", "a;b}c", "**** or ****"},
        {"no password", "login failed", "", "login failed"},
        {"not in the text", "login failed", "s3cret", "login failed"},
        {"mask-like password", "pw ** and **", "**", "pw **** and ****"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(maskedPassword(c.text, c.password), c.shown) << c.name;
    }
}

TEST(StatementTextTest, ColumnsTakeTheQuoteCharacterTablesNever) {
    // A blank as quote character means no quoting. Table names are never quoted.
    EXPECT_EQ(selectStatement("TAVO_CURRENT_EVENT_ID", {"CURRENT_EVENT_ID"}, {}, '"'),
              "SELECT \"CURRENT_EVENT_ID\" FROM TAVO_CURRENT_EVENT_ID");
    EXPECT_EQ(selectStatement("TAVO_CURRENT_EVENT_ID", {"CURRENT_EVENT_ID"}, {}, ' '),
              "SELECT CURRENT_EVENT_ID FROM TAVO_CURRENT_EVENT_ID");
    EXPECT_EQ(selectStatement("T", {"A", "B"}, {"A", "B"}, '`'),
              "SELECT `A`, `B` FROM T WHERE `A` = ? AND `B` = ?");
}

TEST(StatementTextTest, UpdateComparesTheRowAsReadWithNullsAsIsNull) {
    // A column flagged true is matched with IS NULL and takes no marker. The others are matched
    // with "= ?". The SET list comes first.
    EXPECT_EQ(updateStatement("T", {"P"}, {{"ID", false}, {"P", false}, {"C", true}}, '"'),
              "UPDATE T SET \"P\" = ? WHERE \"ID\" = ? AND \"P\" = ? AND \"C\" IS NULL");
    EXPECT_EQ(updateStatement("T", {"A", "B"}, {{"A", true}}, ' '),
              "UPDATE T SET A = ?, B = ? WHERE A IS NULL");
}

TEST(StatementTextTest, InsertListsOneMarkerPerColumn) {
    EXPECT_EQ(insertStatement("T", {"A", "B"}, '"'), "INSERT INTO T (\"A\", \"B\") VALUES (?, ?)");
}

// PostgreSQL always gets a one-statement increment. SQLite gets one from version 3.35.0, which
// added RETURNING. Older or empty versions and other engines get None, whose statement text is
// empty.
TEST(StatementTextTest, CounterIncrementIsOneStatementWhereTheEngineOffersIt) {
    struct Case {
        const char* name;
        const char* version;
        CounterIncrement dialect;
    };
    const Case cases[] = {
        {"PostgreSQL", "15.18", CounterIncrement::PostgreSql},
        {"SQLite", "3.35.0", CounterIncrement::Sqlite},
        {"SQLite", "3.40.1", CounterIncrement::Sqlite},
        {"SQLite", "4.0.0", CounterIncrement::Sqlite},
        {"SQLite", "3.34.1", CounterIncrement::None},
        {"SQLite", "", CounterIncrement::None},
        {"Microsoft SQL Server", "16.00", CounterIncrement::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(counterIncrementFor(c.name, c.version), c.dialect) << c.name << " " << c.version;
    }
    // The update runs only when the text is 0 or an integer of at most 18 digits without leading
    // zeros, and the table holds exactly one row. 18 digits plus one still fits in BIGINT.
    EXPECT_EQ(
        counterIncrementStatement(CounterIncrement::PostgreSql, "T", "C", '"'),
        "WITH taken AS (UPDATE T SET \"C\" = CAST(CAST(\"C\" AS BIGINT) + 1 AS VARCHAR) WHERE \"C\" ~ "
        "'^(0|-?[1-9][0-9]{0,17})$' AND (SELECT COUNT(*) FROM T) = 1 RETURNING \"C\") SELECT \"C\" FROM "
        "taken");
    EXPECT_EQ(counterIncrementStatement(CounterIncrement::None, "T", "C", '"'), "");
}

// Leading blanks, including tab and form feed, are skipped, then an optional sign and the digits
// are read, and the rest of the text is ignored. No digits counts as 0, giving "1". A result
// outside 64 bits throws DatabaseError.
TEST(CounterTextTest, SuccessorIsTheLeadingNumberPlusOneIn64Bits) {
    struct Case {
        const char* stored;
        const char* successor;  // nullptr: none, an error
    };
    const Case cases[] = {
        {"41", "42"},
        {"007", "8"},
        {"-5", "-4"},
        {"12abc", "13"},
        {" \t\f9", "10"},
        {"+5", "6"},
        {"", "1"},
        {"abc", "1"},
        {"-", "1"},
        {"2147483646", "2147483647"},
        {"2147483647", "2147483648"},
        {"-2147483648", "-2147483647"},
        {"-2147483649", "-2147483648"},
        {"4294967295", "4294967296"},
        {"9223372036854775806", "9223372036854775807"},
        {"-9223372036854775808", "-9223372036854775807"},
        {"9223372036854775807", nullptr},
        {"9223372036854775808", nullptr},
        {"-9223372036854775809", nullptr},
        {"99999999999999999999", nullptr},
    };
    for (const Case& c : cases) {
        if (c.successor == nullptr) {
            EXPECT_THROW(counterSuccessor(c.stored), DatabaseError) << c.stored;
        } else {
            EXPECT_EQ(counterSuccessor(c.stored), c.successor) << c.stored;
        }
    }
    // Every value within 32 bits but the largest has the successor it had in
    // 32-bit arithmetic.
    for (const int32_t v : {INT32_MIN, INT32_MIN + 1, -1, 0, 1, 65535, INT32_MAX - 1}) {
        EXPECT_EQ(counterSuccessor(std::to_string(v)), std::to_string(static_cast<int32_t>(v + 1)));
    }
}

// Each leading bracketed group is removed with at most one blank after it. "[a] [b]  two blanks"
// keeps the second blank. A bracket later in the text or one never closed stays.
TEST(DiagnosticTextTest, BracketedPrefixesGoWithOneBlankEach) {
    struct Case {
        const char* name;
        const char* message;
        const char* text;
    };
    const Case cases[] = {
        {"driver manager", "[unixODBC][Driver Manager]Data source name not found",
         "Data source name not found"},
        {"blank after each", "[a] [b]  two blanks", " two blanks"},
        {"bracket inside stays", "no such table: [x]", "no such table: [x]"},
        {"unclosed bracket stays", "[unclosed", "[unclosed"},
        {"nothing", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(withoutBracketedPrefixes(c.message), c.text) << c.name;
    }
}

TEST(DiagnosticTextTest, LogRecordKeepsTheFirst253Characters) {
    const std::string long400(400, 'x');
    // 400 characters are cut to the first 253. A shorter text is kept unchanged.
    EXPECT_EQ(cutForLog(long400), std::string(253, 'x'));
    EXPECT_EQ(cutForLog("short"), "short");
}

}  // namespace
}  // namespace fmzt
