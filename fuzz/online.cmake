# Fuzz targets of the online services and the title XML: include from the fuzz
# build (clang, -fsanitize=fuzzer,address,undefined on the targets and
# -fsanitize=fuzzer-no-link,address,undefined on the libraries).
foreach(target TitleXmlFuzz RecommendationsFuzz TitleDetailsFuzz)
    add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp)
    target_link_libraries(${target} PRIVATE automation online)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
endforeach()
