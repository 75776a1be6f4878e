# Token protection: libsodium secretbox under a master key kept in the Secret Service (libsecret),
# or in a private key file where no Secret Service answers.
pkg_check_modules(PELLWICK_TOKEN REQUIRED IMPORTED_TARGET libsodium libsecret-1)
add_library(pellwick_token_protector STATIC
  ${CMAKE_CURRENT_LIST_DIR}/token_protector_key_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/token_protector_secret_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/token_protector_sodium.cpp)
target_link_libraries(pellwick_token_protector PUBLIC pellwick_common Threads::Threads
                      PRIVATE PkgConfig::PELLWICK_TOKEN)
target_include_directories(pellwick_token_protector PUBLIC ${PROJECT_SOURCE_DIR}/src)
pellwick_warnings(pellwick_token_protector)
