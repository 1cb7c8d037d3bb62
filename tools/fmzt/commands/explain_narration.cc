/*
 * Builds the lines that fmzt explain prints for the user, object, action and constraints steps,
 * plus the file:line name of a rule. Each function reads the request again through the host
 * library, and the constraint lines judge each constraint with the module's own
 * isConstraintSatisfied. Whether a rule is kept or dropped comes in from the caller's selection as
 * kept, so these lines describe a decision they do not make. The holds result of explainConstraint
 * only decides where explainConstraints stops listing.
 */
#include "explain_narration.h"

#include "FmEvent/steps.h"
#include "infUtilities/constraint.h"
#include "infUtilities/constraint_grammar.h"
#include "infUtilities/field_path.h"
#include "infUtilities/poid_text.h"
#include "infUtilities/text.h"

namespace fmzt::tool {
namespace {

// The INT field read from a lone array element in explainAction: a value above zero is narrated as
// a delete, zero or below as a create.
constexpr pin_fld_num_t kElementIdField = PIN_MAKE_FLD(PIN_FLDT_INT, 65);

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

// The POID in the field at the top of the request, as text; empty when
// the request has none.
std::string poidIn(const pin_flist_t* in_flistp, pin_fld_num_t field) {
    // An absent field and a failed read both give empty text, which callers take to mean the
    // request has no POID there; the error that poidToText itself reports is not checked.
    pin_errbuf_t ebuf{};
    const auto* poid = static_cast<const pin_poid_t*>(pini_flist_get(in_flistp, field, 0, 0, 0, &ebuf));
    if (PIN_ERR_IS_ERR(&ebuf) || poid == nullptr) {
        return {};
    }
    return poidToText(poid, &ebuf);
}

// For example, 1 gives "1 element", while 0 and 2 give "0 elements" and "2 elements".
std::string elements(int32_t count) {
    return std::to_string(count) + (count == 1 ? " element" : " elements");
}

std::string typeName(int32_t type) {
    // The string label always says type 5 rather than the number passed in; a type that is not
    // examined falls through to a bare "type N".
    switch (comparisonKind(type)) {
        case ComparisonKind::kNumber:
            return "a number (type " + std::to_string(type) + ")";
        case ComparisonKind::kString:
            return "a string (type 5)";
        case ComparisonKind::kNotExamined:
            break;
    }
    return "type " + std::to_string(type);
}

// One constraint: what it looked at and whether it holds (the module's
// own judgement).
std::string explainConstraint(const CompiledConstraint& c, int32_t index, pcm_context_t ctxp,
                              const pin_flist_t* in_flistp, bool& holds) {
    pin_errbuf_t ebuf{};
    // The verdict is the module's own and is computed before any of the description, so the text
    // that follows is built around it rather than judging anew.
    holds = isConstraintSatisfied(c, ctxp, in_flistp, &ebuf);
    const std::string verdict = holds ? ": holds" : ": does not hold";
    const std::string head = "    constraint " + std::to_string(index + 1) + " " + quoted(c.text) + ": ";
    switch (c.form) {
        case ConstraintForm::kNeverSatisfied:
            return head + "not 'FIELD exists', 'FIELD not_exists' or 'PATH;TYPE SIGN REFERENCE' (" +
                   std::to_string(c.components.count) + " parts)" + verdict;
        case ConstraintForm::kExistence: {
            const std::string field = "POID field " + std::to_string(c.existenceField);
            const std::string poid = poidIn(in_flistp, PIN_MAKE_FLD(PIN_FLDT_POID, c.existenceField));
            if (!c.isExistsWord && !c.isNotExistsWord) {
                return head + "the word " + quoted(c.sign()) +
                       " is neither exists nor not_exists, so the test holds whatever the read gives" +
                       verdict;
            }
            if (poid.empty()) {
                return head + "the request has no " + field + ": no object to read" + verdict;
            }
            // The word says which way the read decides.
            const bool readable = holds == c.isExistsWord;
            // With not_exists, a test that holds means the read failed, so readable is false and
            // the text says "cannot be read"; with exists, a test that holds means the object was
            // read.
            return head + "the object " + poid + " of " + field +
                   (readable ? " can be read" : " cannot be read") + verdict;
        }
        case ConstraintForm::kComparison:
            break;
    }
    const void* value = nullptr;
    // The value is read again along the compiled path only so it can be shown; a path missing from
    // the request ends the line there.
    const bool found = retrieveValue(value, c.path, c.type, in_flistp, &ebuf);
    const std::string field = "field path " + quoted(c.pathText) + " as " + typeName(c.type);
    if (!found) {
        return head + field + " is not in the request" + verdict;
    }
    const std::string shown =
        c.kind == ComparisonKind::kString ? quoted(valueText(value, c.type)) : valueText(value, c.type);
    std::string comparison;
    if (c.kind == ComparisonKind::kNumber) {
        // A null numberSign means the sign word is not one the module knows for numbers, so the
        // valid signs are named instead of a comparison.
        comparison = c.numberSign == nullptr
                         ? "; " + quoted(c.sign()) + " is no sign of numbers (= < > <= >=)"
                         : ", compared " + std::string(c.sign()) + " " + std::to_string(c.numberReference);
    } else if (c.kind == ComparisonKind::kString) {
        comparison = c.stringSign == nullptr
                         ? "; " + quoted(c.sign()) + " is no sign of strings (equal contains nequal)"
                         : ", compared " + std::string(c.sign()) + " " + quoted(c.reference());
    } else {
        comparison = "; the module compares only types 2, 3 and 5";
    }
    return head + field + " is " + shown + comparison + verdict;
}

}  // namespace

std::string ruleName(const RuleTable& rules, int32_t rule) {
    // rule indexes rows directly and unchecked, so it must be below rowCount; the number shown is
    // that row's lineNumber.
    return std::string(kRuleFileName) + ":" +
           std::to_string(rules.rows[static_cast<std::size_t>(rule)].lineNumber);
}

std::vector<std::string> explainUser(const ConnectorSettings& settings, const pin_flist_t* in_flistp) {
    pin_errbuf_t ebuf{};
    const auto* user =
        static_cast<const pin_poid_t*>(pini_flist_get(in_flistp, PIN_FLD_USERID, 0, 0, 0, &ebuf));
    if (PIN_ERR_IS_ERR(&ebuf) || user == nullptr) {
        return {"  the request has no PIN_FLD_USERID: the host receives an error"};
    }
    std::vector<std::string> lines = {
        "  the change was made by " + poidToText(user, &ebuf),
        "  the connector's own user (zentavo id) is " + quoted(settings.zentavoId)};
    // A zentavo id that does not parse as a POID is reported before any comparison; otherwise
    // pin_poid_compare returning 0 marks the change as the connector's own.
    pin_poid_t* connector = pin_poid_from_str(settings.zentavoId.c_str(), nullptr, &ebuf);
    if (PIN_ERR_IS_ERR(&ebuf) || connector == nullptr) {
        lines.emplace_back("  zentavo id is not a POID: the host receives an error for every request");
    } else if (pin_poid_compare(connector, user, 0, &ebuf) == 0) {
        lines.emplace_back("  the change is the connector's own: no event");
    } else {
        lines.emplace_back("  not the connector's user: the steps go on");
    }
    pin_poid_destroy(connector, nullptr);
    return lines;
}

std::vector<std::string> explainObject(const pin_flist_t* in_flistp) {
    const std::string object = poidIn(in_flistp, PIN_FLD_POID);
    if (object.empty()) {
        return {"  the request has no PIN_FLD_POID: the host receives an error"};
    }
    FieldList tokens(4, 255);
    // The POID text is split on spaces and its second token is named as the storable class; with
    // fewer than two tokens the class shows as ''.
    split(tokens, object, ' ');
    return {"  the object is " + object + ", of storable class " +
            quoted(tokens.count > 1 ? tokens.at(1) : "")};
}

std::string explainAction(const RuleTable& rules, int32_t rule, const pin_flist_t* in_flistp, bool kept) {
    // The array field number comes from the rule's compiled form, so different rules may look at
    // different arrays of the same request.
    const int32_t field = rules.compiledRule(rule).arrayField;
    const pin_fld_num_t arrayField = PIN_MAKE_FLD(PIN_FLDT_ARRAY, field);
    pin_errbuf_t ebuf{};
    const int32_t count = pin_flist_elem_count(in_flistp, arrayField, &ebuf);
    std::string seen =
        "array field " + std::to_string(field) + " (the array field cell) holds " + elements(count);
    switch (count) {
        case 0:
            seen += ": no action";
            break;
        case 1: {
            const pin_flist_t* element = nullptr;
            // With one element, id 1 is tried before id 0 and the first element found is kept;
            // each try gets its own error buffer, so a miss on id 1 does not spoil the read of id
            // 0.
            for (const int32_t id : {1, 0}) {
                pin_errbuf_t e{};
                element = element != nullptr ? element
                                             : static_cast<const pin_flist_t*>(
                                                   pini_flist_get(in_flistp, arrayField, id, 0, 0, &e));
            }
            pin_errbuf_t e{};
            const auto* elementId =
                element != nullptr
                    ? static_cast<const int32_t*>(pini_flist_get(element, kElementIdField, 0, 0, 0, &e))
                    : nullptr;
            if (elementId == nullptr) {
                seen += " without field 65: no action";
            } else {
                seen += " whose field 65 is " + std::to_string(*elementId) +
                        (*elementId > 0 ? ": a delete (D)" : ": a create (C)");
            }
            break;
        }
        case 2:
            seen += ": an update (U)";
            break;
        // Covers three or more elements and any negative count the host returns.
        default:
            seen += ": the module cannot tell the action and keeps the rule";
            break;
    }
    // The rule's action cell is quoted as written; kept comes from the pipeline and is not worked
    // out by comparing the two here.
    const std::string& wanted = rules.rows[static_cast<std::size_t>(rule)].cell(kActionColumn);
    return "  " + ruleName(rules, rule) + ": " + seen + "; the rule is for " + quoted(wanted) +
           (kept ? ": kept" : ": dropped");
}

std::vector<std::string> explainConstraints(const RuleTable& rules, int32_t rule, pcm_context_t ctxp,
                                            const pin_flist_t* in_flistp, bool kept) {
    std::vector<std::string> lines = {
        "  " + ruleName(rules, rule) + ", the constraints cell " +
        quoted(rules.rows[static_cast<std::size_t>(rule)].cell(kConstraintsColumn)) + ":"};
    const CompiledConstraints& constraints = rules.compiledRule(rule).constraints;
    // An overflowing rule is flagged, but its constraints are still listed below, and the closing
    // line follows kept either way.
    if (constraints.overflow()) {
        lines.push_back(
            "    more than 8 constraints, or one longer than 63 characters: the module does not use the "
            "rule");
    }
    for (std::size_t i = 0; i < constraints.constraints.size(); ++i) {
        bool holds = false;
        lines.push_back(
            explainConstraint(constraints.constraints[i], static_cast<int32_t>(i), ctxp, in_flistp, holds));
        // Constraints after a failing one are neither judged nor shown.
        if (!holds) {
            break;
        }
    }
    // The closing line follows kept and not the holds results, so a rule whose listed constraints
    // all hold can still end "dropped", for example one that overflowed.
    lines.push_back(kept ? "    every constraint holds: kept" : "    dropped");
    return lines;
}

}  // namespace fmzt::tool
