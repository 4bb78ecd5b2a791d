# Settings every Doveraz target shares: sanitizers when asked for, and
# third-party headers as SYSTEM includes so their warnings stay out of ours.
function(doveraz_target_defaults target)
    if(DOVERAZ_SANITIZE)
        target_compile_options(${target} PRIVATE ${DOVERAZ_SANITIZER_FLAGS})
        target_link_options(${target} PRIVATE ${DOVERAZ_SANITIZER_FLAGS})
    endif()
endfunction()

# Collects the sources of a library folder: one class per .h/.cpp pair, one
# folder per subsystem, so adding a class never means editing this list.
function(doveraz_collect_sources out dir)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
        ${dir}/*.cpp ${dir}/*.h)
    set(${out} ${sources} PARENT_SCOPE)
endfunction()
