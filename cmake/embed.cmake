# Files built into a library as byte arrays, generated at build time.
#
# qv_embed(TARGET NAMESPACE ns OUTPUT rel/path.cpp FILES symbol=path ...) adds a generated source
# to TARGET that defines, in namespace ns, `const unsigned char symbol[]` and `const size_t
# symbolSize` for each file. Run as a script (-P) this file writes that source.

if(CMAKE_SCRIPT_MODE_FILE)
  string(REPLACE "|" ";" files "${FILES}")
  set(body "// Generated from the files named below at build time; edit the build, not this.\n")
  string(APPEND body "#include <cstddef>\n\nnamespace ${NS} {\n")
  foreach(f ${files})
    string(FIND "${f}" "=" eq)
    string(SUBSTRING "${f}" 0 ${eq} sym)
    math(EXPR from "${eq} + 1")
    string(SUBSTRING "${f}" ${from} -1 path)
    file(READ "${path}" hex HEX)
    string(LENGTH "${hex}" n)
    math(EXPR size "${n} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REPEAT "0x..," 16 row)
    string(REGEX REPLACE "(${row})" "\\1\n" bytes "${bytes}")
    string(APPEND body "\n// ${path}\nextern const unsigned char ${sym}[] = {\n${bytes}};\n")
    string(APPEND body "extern const size_t ${sym}Size = ${size};\n")
  endforeach()
  string(APPEND body "\n}  // namespace ${NS}\n")
  file(WRITE "${OUT}.tmp" "${body}")
  file(RENAME "${OUT}.tmp" "${OUT}")
  return()
endif()

set(QV_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(qv_embed target)
  cmake_parse_arguments(A "" "NAMESPACE;OUTPUT" "FILES" ${ARGN})
  set(out ${CMAKE_BINARY_DIR}/generated/${A_OUTPUT})
  get_filename_component(dir ${out} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  set(deps "")
  set(args "")
  foreach(f ${A_FILES})
    string(FIND "${f}" "=" eq)
    math(EXPR from "${eq} + 1")
    string(SUBSTRING "${f}" ${from} -1 path)
    if(NOT EXISTS "${path}")
      message(FATAL_ERROR "${path} is missing: install the packages in scripts/deps (bash scripts/deps.sh)")
    endif()
    list(APPEND deps "${path}")
    list(APPEND args "${f}")
  endforeach()
  string(REPLACE ";" "|" joined "${args}")
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DNS=${A_NAMESPACE} -DOUT=${out} -DFILES=${joined} -P ${QV_EMBED_SCRIPT}
    DEPENDS ${deps} ${QV_EMBED_SCRIPT}
    COMMENT "Embedding ${A_OUTPUT}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
