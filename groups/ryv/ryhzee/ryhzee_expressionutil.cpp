/*
 * Renders a compiled expression tree as text by recursive descent. `print` switches on the node's
 * kind, writes the fixed words around the children and calls itself for the children. Lambda nodes
 * and letrec definitions share `printLambda`, which calls back into `print` for the body, so the
 * recursion is as deep as the tree. No state but the stream is carried along.
 */
#include <ryhzee_expressionutil.h>

#include <ryhzee_compiledexpression.h>

#include <ryhzx_value.h>

#include <ostream>

namespace ryhzee {
namespace {

void printSlot(std::ostream &stream, std::int32_t slot)
{
    stream << "l_" << slot;
}

// Parameters are slot numbers and print in the same form as slot nodes, so uses in the body can be
// matched by eye.
void printLambda(std::ostream &stream, const CompiledLambda &lambda)
{
    stream << "fun " << lambda.name << "(";
    for (std::size_t i = 0; i < lambda.parameters.size(); ++i) {
        if (i) {
            stream << ", ";
        }
        printSlot(stream, lambda.parameters[i]);
    }
    stream << ") = ";
    ExpressionUtil::print(stream, lambda.body);
}

}  // namespace

std::ostream &ExpressionUtil::print(std::ostream             &stream,
                                    const CompiledExpression &expression)
{
    switch (expression.kind()) {
      case CompiledExpression::e_VALUE: stream << expression.value(); break;
      case CompiledExpression::e_SLOT:
        printSlot(stream, expression.slot());
        break;
      case CompiledExpression::e_LAMBDA:
        printLambda(stream, expression.lambda());
        break;
      case CompiledExpression::e_CALL: {
        const CompiledCall &call = expression.call();
        // `print` returns the stream, which lets the bracket follow the callee's text.
        print(stream, call.callee) << "(";
        for (std::size_t i = 0; i < call.arguments.size(); ++i) {
            if (i) {
                stream << ", ";
            }
            print(stream, call.arguments[i]);
        }
        stream << ")";
      } break;
      case CompiledExpression::e_IF: {
        const CompiledIf &node = expression.conditional();
        // The keyword is written while the argument is evaluated, hence before the child's text.
        print(stream << "if ", node.condition);
        print(stream << " then ", node.then);
        print(stream << " else ", node.otherwise);
      } break;
      case CompiledExpression::e_CATCH:
        print(stream, expression.catchNode().body) << " handle ";
        print(stream, expression.catchNode().handler);
        break;
      case CompiledExpression::e_THROW:
        print(stream << "raise ", expression.throwNode().expression);
        break;
      case CompiledExpression::e_LET: {
        const CompiledLet &let = expression.let();
        stream << "let ";
        for (std::size_t i = 0; i < let.slots.size(); ++i) {
            stream << (i ? " and " : "val ");
            printSlot(stream, let.slots[i]);
            stream << " = ";
            // The slots drive the loop; a slot without a value prints "l_n = " and nothing more,
            // rather than reading past the end of `values`.
            if (i < let.values.size()) {
                print(stream, let.values[i]);
            }
        }
        print(stream << " in ", let.body) << " end";
      } break;
      case CompiledExpression::e_LETREC: {
        const CompiledLetrec &letrec = expression.letrec();
        stream << "let ";
        for (std::size_t i = 0; i < letrec.slots.size(); ++i) {
            stream << (i ? " and " : "fun ");
            printSlot(stream, letrec.slots[i]);
            stream << " = ";
            if (i < letrec.definitions.size()) {
                printLambda(stream, letrec.definitions[i]);
            }
        }
        print(stream << " in ", letrec.body) << " end";
      } break;
      // Also reached by a freshly constructed node, so a partly built tree can be printed.
      default: stream << "(kyr nil)";
    }
    return stream;
}

}  // namespace ryhzee
