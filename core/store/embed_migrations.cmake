# Writes a C++ source holding the bytes of every migration script, in number order.
# Run as: cmake -DMIGRATIONS_DIR=... -DOUTPUT=... -DCOUNT=27 -P embed_migrations.cmake
# Fails the build when a number from 1 to COUNT is missing or given twice, or a file name
# does not start with a four-digit number and an underscore.
file(GLOB scripts RELATIVE "${MIGRATIONS_DIR}" "${MIGRATIONS_DIR}/*.sql")
list(SORT scripts)

foreach(name IN LISTS scripts)
  if(NOT name MATCHES "^([0-9][0-9][0-9][0-9])_[^/]*\\.sql$")
    message(FATAL_ERROR "migration script '${name}' must be named NNNN_title.sql")
  endif()
  math(EXPR number "${CMAKE_MATCH_1}")  # drops the leading zeros
  if(number LESS 1 OR number GREATER COUNT)
    message(FATAL_ERROR "migration script '${name}' has number ${number}, outside 1..${COUNT}")
  endif()
  if(DEFINED script_${number})
    message(FATAL_ERROR
      "migration ${number} is given twice: '${script_${number}}' and '${name}'")
  endif()
  set(script_${number} "${name}")
endforeach()

set(missing "")
foreach(number RANGE 1 ${COUNT})
  if(NOT DEFINED script_${number})
    list(APPEND missing ${number})
  endif()
endforeach()
if(missing)
  string(REPLACE ";" ", " missing "${missing}")
  message(FATAL_ERROR "migration scripts missing in ${MIGRATIONS_DIR}: number ${missing}")
endif()

set(out "// Generated from the migration scripts at build time; do not edit.\n")
string(APPEND out "#include \"store/migrate.h\"\n\nnamespace qm::store {\n\nnamespace {\n")
set(table "")
foreach(number RANGE 1 ${COUNT})
  file(READ "${MIGRATIONS_DIR}/${script_${number}}" hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  # Every byte as a hexadecimal escape, so that any byte (a quotation mark, non-ASCII text)
  # passes through unchanged.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" bytes "${hex}")
  string(APPEND out "const char kScript${number}[] = \"${bytes}\";\n")
  string(APPEND table
    "    {${number}, \"${script_${number}}\", std::string_view(kScript${number}, ${size})},\n")
endforeach()
string(APPEND out "\nconst Migration kMigrations[] = {\n${table}};\n\n}  // namespace\n\n")
string(APPEND out "std::span<const Migration> migration_list() { return kMigrations; }\n\n")
string(APPEND out "}  // namespace qm::store\n")

file(WRITE "${OUTPUT}" "${out}")
