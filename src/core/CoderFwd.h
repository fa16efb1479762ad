// Names of the JSON coder for headers that declare a custom form without pulling in nlohmann.
#pragma once

#include <expected>

#include <nlohmann/json_fwd.hpp>

#include "core/Preprocessor.h"

namespace qv {

using Json = nlohmann::ordered_json;
struct CodingContext;
struct DecodeError;
struct EncodeError;
class CodingPath;
using DecodePath = CodingPath;
using DecodeResult = std::expected<void, DecodeError>;
using EncodeResult = std::expected<Json, EncodeError>;

namespace coding {

class TextWriter;
template <class T>
DecodeResult decodeInto(const Json& json, T& out, const CodingContext& context, DecodePath& path);
template <class T>
EncodeResult encodeFrom(const T& value, const CodingContext& context, CodingPath& path);
template <class T>
void writeFrom(const T& value, const CodingContext& context, TextWriter& out);

}  // namespace coding

}  // namespace qv

// The coder of a record or union is large and the same in every unit that uses it. A header that
// declares such types names them, after its namespace, in QV_CODED_ELSEWHERE(namespace, Type, …); its
// .cpp file names the same in QV_CODED_HERE, which compiles their coding once for every user.
#define QV_CODED_ELSEWHERE(Namespace, ...) QV_FOR_EACH_PLAIN(QV_CODED_ELSEWHERE_, Namespace, __VA_ARGS__)
#define QV_CODED_HERE(Namespace, ...) QV_FOR_EACH_PLAIN(QV_CODED_HERE_, Namespace, __VA_ARGS__)

#define QV_CODED_INSTANCES_(Keyword, Type)                                                           \
  Keyword ::qv::DecodeResult qv::coding::decodeInto<Type>(const ::qv::Json&, Type&,                \
                                                          const ::qv::CodingContext&, ::qv::DecodePath&); \
  Keyword ::qv::EncodeResult qv::coding::encodeFrom<Type>(const Type&, const ::qv::CodingContext&, \
                                                          ::qv::CodingPath&);                      \
  Keyword void qv::coding::writeFrom<Type>(const Type&, const ::qv::CodingContext&, ::qv::coding::TextWriter&);
#define QV_CODED_ELSEWHERE_(Namespace, Type) QV_CODED_INSTANCES_(extern template, Namespace::Type)
#define QV_CODED_HERE_(Namespace, Type) QV_CODED_INSTANCES_(template, Namespace::Type)
