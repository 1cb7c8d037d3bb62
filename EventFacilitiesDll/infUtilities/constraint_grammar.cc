/*
 * Turns the text of a constraints column into compiled constraints once, so evaluation only does
 * lookups and comparisons. compileConstraints cuts the column at "&" and compiles each piece
 * unless the column overflowed. compileConstraint trims the text, splits it into components and,
 * depending on their count, fills either the existence fields or the comparison fields, using
 * compileFieldPath for the path and findSign on both sign tables.
 */
#include "infUtilities/constraint_grammar.h"

#include "pcm.h"

namespace fmzt {

FieldList constraintComponents(std::string_view trimmedConstraint) {
    // splitQuoted sets overflow when the text does not fit five components of kComponentSize
    // bytes.
    FieldList components(kMaxComponents, kComponentSize);
    splitQuoted(components, trimmedConstraint, kComponentSeparator, kQuote);
    return components;
}

ComparisonKind comparisonKind(int32_t typeCode) {
    switch (typeCode) {
        case PIN_FLDT_UINT:
        case PIN_FLDT_ENUM:
            return ComparisonKind::kNumber;
        case PIN_FLDT_STR:
            return ComparisonKind::kString;
        default:
            return ComparisonKind::kNotExamined;
    }
}

FieldPath compileFieldPath(std::string_view fieldString) {
    FieldPath out;
    std::string_view path = fieldString;
    // For "11:2-7" one step is made on array field 11 (not a substructure, as the text before "-"
    // is "2", not "S"), its element id read by decimalValue from "2-7"; "7" is left as the final
    // path.
    while (containsChar(path, kStepSeparator)) {
        PathStep step;
        step.path = std::string(path);
        step.arrayField = decimalValue(textBefore(path, kElementSeparator));
        const std::string_view afterColon = textBehind(path, kElementSeparator);
        step.substructure = isEqual(textBefore(afterColon, kStepSeparator), kSubstructureMark);
        step.elementId = step.substructure ? 0 : decimalValue(afterColon);
        out.steps.push_back(std::move(step));
        path = textBehind(path, kStepSeparator);
    }
    out.finalPath = std::string(path);
    out.field = decimalValue(path);
    return out;
}

CompiledConstraint compileConstraint(std::string_view constraint) {
    CompiledConstraint out;
    out.text = std::string(constraint);
    trim(out.text);
    out.components = constraintComponents(out.text);
    // More than five components, or one longer than 63 characters, does
    // not fit the list: such a constraint is never satisfied, like any
    // count other than two or three, rather than judged on a cut text.
    if (out.components.overflow) {
        return out;
    }
    if (out.components.count == kExistenceComponents) {
        out.form = ConstraintForm::kExistence;
        out.existenceField = decimalValue(out.components.at(0));
        out.isExistsWord = isEqual(out.components.at(1), kExistsWord);
        out.isNotExistsWord = isEqual(out.components.at(1), kNotExistsWord);
    } else if (out.components.count == kComparisonComponents) {
        out.form = ConstraintForm::kComparison;
        // For target "11:2-7;3" the type is read from "3" and the path from "11:2-7".
        out.type = decimalValue(textBehind(out.target(), kTypeSeparator));
        out.pathText = textBefore(out.target(), kTypeSeparator);
        out.path = compileFieldPath(out.pathText);
        out.kind = comparisonKind(out.type);
        // Both tables are searched whatever the kind; the evaluator uses only the row matching its
        // kind.
        out.numberSign = findSign(kNumberSigns, out.sign());
        out.stringSign = findSign(kStringSigns, out.sign());
        // Parsed for string comparisons too, where it is unused.
        out.numberReference = static_cast<uint32_t>(decimalValue(out.reference()));
    }
    return out;
}

CompiledConstraints compileConstraints(std::string_view column) {
    CompiledConstraints out;
    split(out.pieces, column, kConstraintSeparator);
    // On overflow no piece is compiled and constraints stays empty.
    if (!out.overflow()) {
        for (const std::string& piece : out.pieces.fields) {
            out.constraints.push_back(compileConstraint(piece));
        }
    }
    return out;
}

}  // namespace fmzt
