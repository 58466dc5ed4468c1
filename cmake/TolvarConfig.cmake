# Package configuration of Tolvar, installed as lib/cmake/Tolvar/TolvarConfig.cmake:
# find_package(Tolvar) gives the imported executable Tolvar::tolvar and the function
# tolvar_strip_debug_s, which adds the build rules that remove the .debug$S sections of a static
# library or of the objects of an object library. docs/tolvar.1 (USING TOLVAR IN A BUILD) tells a
# user how to call it.
include("${CMAKE_CURRENT_LIST_DIR}/TolvarTargets.cmake")

# tolvar_strip_debug_s(TARGET <static or object library> [OUTPUT_DIRECTORY <dir>])
#
# A static library without OUTPUT_DIRECTORY is stripped in place right after it is built (a
# POST_BUILD step, no backup), so whatever links the target links the stripped library.
#
# With OUTPUT_DIRECTORY (relative to the current binary directory; an object library without it
# uses <target>.stripped there) the stripped copies are build outputs of their own, each made by
# one rule from its input with -o, so that a second build does nothing and a changed object remakes
# its copy only. The library or object itself stays as built. A static library's copy has the
# library's file name in the directory; an object's copy is <source name without its
# extension><object extension> (sources of one object library must differ in that name). For
# these the function defines
#   <target>_STRIPPED_LIBRARY or <target>_STRIPPED_OBJECTS  (in the caller's scope) the paths of
#                                     the stripped library or of the objects, in source order;
#   <target>_strip_debug_s            a custom target, built by default, that makes them;
#   <target>_stripped                 an interface library that links them in the target's place:
#                                     the target's usage requirements and link dependencies, the
#                                     stripped files on the link line, and a dependency on
#                                     <target>_strip_debug_s.
# A multi-configuration generator gets a subdirectory per configuration. An alias stands for
# the target it names, whose name the names above take.
#
# Every run is tolvar --exit-code -q -d: a refused or failed pass fails the build step.
function(tolvar_strip_debug_s)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET;OUTPUT_DIRECTORY" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tolvar_strip_debug_s: unexpected arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_TARGET)
    message(FATAL_ERROR "tolvar_strip_debug_s: TARGET is required")
  endif()
  set(target ${arg_TARGET})
  if(NOT TARGET ${target})
    message(FATAL_ERROR "tolvar_strip_debug_s: ${target} is not a target")
  endif()
  get_target_property(aliased ${target} ALIASED_TARGET)
  if(aliased)
    set(target ${aliased})
  endif()
  get_target_property(type ${target} TYPE)
  get_target_property(imported ${target} IMPORTED)
  if(imported OR NOT type MATCHES "^(STATIC|OBJECT)_LIBRARY$")
    message(FATAL_ERROR "tolvar_strip_debug_s: ${target} is no static or object library built here")
  endif()

  if(type STREQUAL "STATIC_LIBRARY" AND NOT DEFINED arg_OUTPUT_DIRECTORY)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND Tolvar::tolvar --exit-code -q -d -n $<TARGET_FILE:${target}>
      COMMENT "Removing the CodeView symbols of ${target}"
      VERBATIM)
    return()
  endif()

  if(NOT DEFINED arg_OUTPUT_DIRECTORY)
    set(arg_OUTPUT_DIRECTORY ${target}.stripped)
  endif()
  if(arg_OUTPUT_DIRECTORY MATCHES "\\$<")
    message(FATAL_ERROR "tolvar_strip_debug_s: OUTPUT_DIRECTORY takes no generator expression")
  endif()
  get_filename_component(directory "${arg_OUTPUT_DIRECTORY}" ABSOLUTE
                         BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(multi_config)
    set(directory "${directory}/$<CONFIG>")
  else()
    file(MAKE_DIRECTORY "${directory}")
  endif()

  set(outputs "")
  if(type STREQUAL "STATIC_LIBRARY")
    _tolvar_library_file_name(${target} name)
    set(output "${directory}/${name}")
    _tolvar_strip_rule("${target}" "${output}" "$<TARGET_FILE:${target}>" ${target})
    list(APPEND outputs "${output}")
    set(${target}_STRIPPED_LIBRARY "${output}" PARENT_SCOPE)
  else()
    _tolvar_object_sources(${target} sources languages)
    set(seen "")
    foreach(source language IN ZIP_LISTS sources languages)
      get_filename_component(file_name "${source}" NAME)
      get_filename_component(stem "${source}" NAME_WLE)
      string(TOLOWER "${stem}" folded)
      if(folded IN_LIST seen)
        message(FATAL_ERROR "tolvar_strip_debug_s: two sources of ${target} are named ${stem}; "
                            "their stripped objects would share a name")
      endif()
      list(APPEND seen "${folded}")
      set(output "${directory}/${stem}${CMAKE_${language}_OUTPUT_EXTENSION}")
      # The target's object of this source: CMake names it after the source's file name, with or
      # without the source's extension depending on the generator, in a directory of its own.
      string(REGEX REPLACE "[][^$.*+?|()\\\\{}]" "\\\\\\0" stem_pattern "${stem}")
      string(REGEX REPLACE "[][^$.*+?|()\\\\{}]" "\\\\\\0" name_pattern "${file_name}")
      set(pattern "[/\\\\](${name_pattern}|${stem_pattern})\\.[^./\\\\]+$")
      string(REPLACE ">" "$<ANGLE-R>" pattern "${pattern}")
      string(REPLACE "," "$<COMMA>" pattern "${pattern}")
      string(REPLACE ";" "$<SEMICOLON>" pattern "${pattern}")
      _tolvar_strip_rule("${target}" "${output}"
                         "$<FILTER:$<TARGET_OBJECTS:${target}>,INCLUDE,${pattern}>" "")
      list(APPEND outputs "${output}")
    endforeach()
    set(${target}_STRIPPED_OBJECTS "${outputs}" PARENT_SCOPE)
  endif()

  add_custom_target(${target}_strip_debug_s ALL DEPENDS ${outputs})
  # Orders the rules after the target's own build where the generator does not follow the file
  # dependencies of objects from one target into another (Makefiles).
  add_dependencies(${target}_strip_debug_s ${target})
  add_library(${target}_stripped INTERFACE)
  add_dependencies(${target}_stripped ${target}_strip_debug_s)
  foreach(property INCLUDE_DIRECTORIES SYSTEM_INCLUDE_DIRECTORIES COMPILE_DEFINITIONS
                   COMPILE_OPTIONS COMPILE_FEATURES LINK_OPTIONS LINK_DIRECTORIES)
    set_property(TARGET ${target}_stripped PROPERTY INTERFACE_${property}
                 "$<TARGET_PROPERTY:${target},INTERFACE_${property}>")
  endforeach()
  set_property(TARGET ${target}_stripped PROPERTY INTERFACE_LINK_LIBRARIES
               ${outputs} "$<TARGET_PROPERTY:${target},INTERFACE_LINK_LIBRARIES>")
endfunction()

# The rule that makes output from input, the file given by a generator expression; depends_on is
# a target whose rebuild remakes the output (a library: its file), or empty.
# An output directory of one configuration's is made by the rule itself.
function(_tolvar_strip_rule target output input depends_on)
  get_filename_component(name "${output}" NAME)
  set(make_directory "")
  if(output MATCHES "\\$<")
    get_filename_component(directory "${output}" DIRECTORY)
    set(make_directory COMMAND "${CMAKE_COMMAND}" -E make_directory "${directory}")
  endif()
  add_custom_command(OUTPUT "${output}"
    ${make_directory}
    COMMAND Tolvar::tolvar --exit-code -q -d -o "${output}" "${input}"
    DEPENDS "${input}" ${depends_on}
    COMMENT "Removing the CodeView symbols of ${target} into ${name}"
    VERBATIM)
endfunction()

# The file name of the static library target for the configuration of a single-configuration
# build, or as a generator expression over the configurations' postfixes.
function(_tolvar_library_file_name target result)
  get_target_property(prefix ${target} PREFIX)
  if(prefix MATCHES "-NOTFOUND$")
    set(prefix "${CMAKE_STATIC_LIBRARY_PREFIX}")
  endif()
  get_target_property(suffix ${target} SUFFIX)
  if(suffix MATCHES "-NOTFOUND$")
    set(suffix "${CMAKE_STATIC_LIBRARY_SUFFIX}")
  endif()
  get_target_property(base ${target} ARCHIVE_OUTPUT_NAME)
  if(base MATCHES "-NOTFOUND$")
    get_target_property(base ${target} OUTPUT_NAME)
  endif()
  if(base MATCHES "-NOTFOUND$")
    set(base ${target})
  endif()
  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(multi_config)
    set(configurations ${CMAKE_CONFIGURATION_TYPES})
  else()
    set(configurations ${CMAKE_BUILD_TYPE})
  endif()
  set(postfix "")
  foreach(configuration IN LISTS configurations)
    string(TOUPPER "${configuration}" upper)
    get_target_property(value ${target} ${upper}_POSTFIX)
    if(NOT value MATCHES "-NOTFOUND$" AND NOT value STREQUAL "")
      string(APPEND postfix "$<$<CONFIG:${configuration}>:${value}>")
    endif()
  endforeach()
  set(${result} "${prefix}${base}${postfix}${suffix}" PARENT_SCOPE)
endfunction()

# The sources of an object library that compile to objects, in order, and their languages: those
# of an enabled language other than RC, by their LANGUAGE property or their extension, that are
# neither headers nor external objects.
function(_tolvar_object_sources target sources_result languages_result)
  get_target_property(all_sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_property(enabled GLOBAL PROPERTY ENABLED_LANGUAGES)
  list(REMOVE_ITEM enabled NONE RC)
  set(sources "")
  set(languages "")
  foreach(source IN LISTS all_sources)
    if(source MATCHES "\\$<")
      message(FATAL_ERROR "tolvar_strip_debug_s: the source ${source} of ${target} is a generator "
                          "expression; its object cannot be named when the build is configured")
    endif()
    get_source_file_property(header "${source}" TARGET_DIRECTORY ${target} HEADER_FILE_ONLY)
    get_source_file_property(external "${source}" TARGET_DIRECTORY ${target} EXTERNAL_OBJECT)
    if(header OR external)
      continue()
    endif()
    get_source_file_property(language "${source}" TARGET_DIRECTORY ${target} LANGUAGE)
    if(NOT language OR NOT language IN_LIST enabled)
      set(language "")
      get_filename_component(extension "${source}" LAST_EXT)
      string(REGEX REPLACE "^\\." "" extension "${extension}")
      foreach(candidate IN LISTS enabled)
        if(extension IN_LIST CMAKE_${candidate}_SOURCE_FILE_EXTENSIONS)
          set(language ${candidate})
          break()
        endif()
      endforeach()
    endif()
    if(language)
      get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${source_dir}")
      list(APPEND sources "${path}")
      list(APPEND languages ${language})
    endif()
  endforeach()
  if(NOT sources)
    message(FATAL_ERROR "tolvar_strip_debug_s: ${target} has no source that compiles to an object")
  endif()
  set(${sources_result} "${sources}" PARENT_SCOPE)
  set(${languages_result} "${languages}" PARENT_SCOPE)
endfunction()
