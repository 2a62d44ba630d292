# kelvars_add_resource(<target> <TYPE> <ID> <FILE> [DEPENDS <producer>])
# Links FILE into the target and registers it as resource (TYPE, ID) before
# main runs, so FindResourceW finds it in the executable. A FILE that another
# target of the build makes names that target after DEPENDS: the file need not
# exist yet, and the target is built (and relinked) after its producer.
# A numbered type is written "#<number>" (RT_ICON is "#3").
function(kelvars_add_resource target type id file)
  cmake_parse_arguments(R "" "DEPENDS" "" ${ARGN})
  get_filename_component(abs "${file}" ABSOLUTE)
  string(MAKE_C_IDENTIFIER "${type}" type_name)
  set(sym "kelvars_res_${type_name}_${id}")
  set(src "${CMAKE_CURRENT_BINARY_DIR}/${target}_res_${type_name}_${id}.cpp")
  file(WRITE "${src}.in" "// Generated: resource ${type}/${id}.
#include \"platform/resource_table.h\"
__asm__(\".section .rodata.${sym},\\\"a\\\",@progbits\\n\"
        \".balign 16\\n\"
        \"${sym}_begin:\\n\"
        \".incbin \\\"@RES_FILE@\\\"\\n\"
        \"${sym}_end:\\n\"
        \".byte 0\\n\"
        \".previous\\n\");
extern \"C\" const unsigned char ${sym}_begin[];
extern \"C\" const unsigned char ${sym}_end[];
namespace {
const bool ${sym}_registered = platform::RegisterResource(\"${type}\", ${id}, ${sym}_begin, ${sym}_end);
}
")
  set(RES_FILE "${abs}")
  configure_file("${src}.in" "${src}" @ONLY)
  set_source_files_properties("${src}" PROPERTIES OBJECT_DEPENDS "${abs}")
  target_sources(${target} PRIVATE "${src}")
  if(R_DEPENDS)
    add_dependencies(${target} ${R_DEPENDS})
  endif()
endfunction()

# kelvars_add_icon_group(<target> <GROUP_ID> <FOLDER> IMAGES <id>... [DEPENDS <producer>])
# Carries an icon group as Windows keeps it: FOLDER/group.bin as RT_GROUP_ICON
# GROUP_ID and each image FOLDER/icon-<id>.bin as RT_ICON <id> (the ids that
# the group directory names).
function(kelvars_add_icon_group target group_id folder)
  cmake_parse_arguments(R "" "DEPENDS" "IMAGES" ${ARGN})
  set(depends "")
  if(R_DEPENDS)
    set(depends DEPENDS ${R_DEPENDS})
  endif()
  kelvars_add_resource(${target} "#14" ${group_id} "${folder}/group.bin" ${depends})
  foreach(image ${R_IMAGES})
    kelvars_add_resource(${target} "#3" ${image} "${folder}/icon-${image}.bin" ${depends})
  endforeach()
endfunction()
