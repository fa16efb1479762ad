// Preprocessor helpers: applying a macro to each argument of a variadic list.
#pragma once

#define QV_PARENS ()
#define QV_EXPAND(...) QV_EXPAND4(QV_EXPAND4(QV_EXPAND4(QV_EXPAND4(__VA_ARGS__))))
#define QV_EXPAND4(...) QV_EXPAND3(QV_EXPAND3(QV_EXPAND3(QV_EXPAND3(__VA_ARGS__))))
#define QV_EXPAND3(...) QV_EXPAND2(QV_EXPAND2(QV_EXPAND2(QV_EXPAND2(__VA_ARGS__))))
#define QV_EXPAND2(...) QV_EXPAND1(QV_EXPAND1(QV_EXPAND1(QV_EXPAND1(__VA_ARGS__))))
#define QV_EXPAND1(...) __VA_ARGS__

// QV_FOR_EACH(macro, context, a, b, c) expands to macro(context, a), macro(context, b), macro(context, c)
#define QV_FOR_EACH(macro, context, ...) __VA_OPT__(QV_EXPAND(QV_FOR_EACH_HELPER(macro, context, __VA_ARGS__)))
#define QV_FOR_EACH_HELPER(macro, context, first, ...) \
  macro(context, first) __VA_OPT__(, QV_FOR_EACH_AGAIN QV_PARENS(macro, context, __VA_ARGS__))
#define QV_FOR_EACH_AGAIN() QV_FOR_EACH_HELPER

// The same with nothing between the expansions, for declarations.
#define QV_FOR_EACH_PLAIN(macro, context, ...) \
  __VA_OPT__(QV_EXPAND(QV_FOR_EACH_PLAIN_HELPER(macro, context, __VA_ARGS__)))
#define QV_FOR_EACH_PLAIN_HELPER(macro, context, first, ...) \
  macro(context, first) __VA_OPT__(QV_FOR_EACH_PLAIN_AGAIN QV_PARENS(macro, context, __VA_ARGS__))
#define QV_FOR_EACH_PLAIN_AGAIN() QV_FOR_EACH_PLAIN_HELPER

#define QV_STRINGIZE(x) QV_STRINGIZE_(x)
#define QV_STRINGIZE_(x) #x
