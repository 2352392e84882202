# Paths of the build in the programs' code.
#
# Tests and tools find the source tree, the shared samples and the programs
# they start through definitions such as ZE_BIN_DIR="/abs/build/bin". Written
# into every compile line, such an absolute path would make each object depend
# on where the checkout lies, and a compiler cache could serve no clone in
# another folder. So, once every target is defined, each definition whose value
# names a folder of the source or build tree (or a $<TARGET_FILE:...>) becomes
# the name of a constant string, defined in one small generated C file of the
# target and declared in a header the compiler includes first: the compile
# lines and the sources stay the same wherever the tree lies.
#
# Code uses such a definition as a `const char*` expression (no string-literal
# concatenation: `std::string(ZE_BIN_DIR) + "/x"`).

function(_ze_collect_targets dir out)
  get_property(_t DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(_subs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(s ${_subs})
    _ze_collect_targets(${s} _more)
    list(APPEND _t ${_more})
  endforeach()
  set(${out} ${_t} PARENT_SCOPE)
endfunction()

function(ze_relocate_path_definitions)
  _ze_collect_targets(${CMAKE_SOURCE_DIR} _targets)
  set(_gen ${CMAKE_BINARY_DIR}/ze_paths)
  foreach(t ${_targets})
    get_target_property(_type ${t} TYPE)
    if(NOT _type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(_defs ${t} COMPILE_DEFINITIONS)
    if(NOT _defs)
      continue()
    endif()
    string(MAKE_C_IDENTIFIER "${t}" _id)
    set(_kept "")
    set(_decl "")
    set(_body "")
    set(_names "")
    foreach(d IN LISTS _defs)
      if(d MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=\"(.*)\"$")
        set(_name ${CMAKE_MATCH_1})
        set(_value "${CMAKE_MATCH_2}")
        string(FIND "${_value}" "${CMAKE_SOURCE_DIR}" _in_src)
        string(FIND "${_value}" "${CMAKE_BINARY_DIR}" _in_bin)
        string(FIND "${_value}" "$<TARGET_FILE" _in_tgt)
        if(NOT (_in_src EQUAL -1 AND _in_bin EQUAL -1 AND _in_tgt EQUAL -1))
          # A name given twice (by a helper and by the target's own lines) keeps its first value.
          if(_name IN_LIST _names)
            continue()
          endif()
          list(APPEND _names ${_name})
          set(_sym ze_path_${_id}_${_name})
          list(APPEND _kept "${_name}=${_sym}")
          string(APPEND _decl "extern const char ${_sym}[];\n")
          string(APPEND _body "const char ${_sym}[] = \"${_value}\";\n")
          continue()
        endif()
      endif()
      list(APPEND _kept "${d}")
    endforeach()
    if(_body STREQUAL "")
      continue()
    endif()
    set_property(TARGET ${t} PROPERTY COMPILE_DEFINITIONS "${_kept}")
    file(GENERATE OUTPUT ${_gen}/${_id}.c CONTENT "/* Made by the build: this tree's paths. */\n${_body}")
    file(CONFIGURE OUTPUT ${_gen}/${_id}.h CONTENT
      "#pragma once\n#ifdef __cplusplus\nextern \"C\" {\n#endif\n${_decl}#ifdef __cplusplus\n}\n#endif\n")
    target_sources(${t} PRIVATE ${_gen}/${_id}.c)
    # Relative to the build folder, where every compile runs.
    target_compile_options(${t} PRIVATE "SHELL:-include ze_paths/${_id}.h")
  endforeach()
endfunction()
