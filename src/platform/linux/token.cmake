# Token protection: libsodium secretbox under a master key kept in the Secret Service (libsecret),
# or in a private key file where no Secret Service answers.
add_library(pellwick_token_protector STATIC
  ${CMAKE_CURRENT_LIST_DIR}/token_protector_key_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/token_protector_secret_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/token_protector_sodium.cpp)
target_link_libraries(pellwick_token_protector PUBLIC pellwick_platform pellwick_common
                      Threads::Threads
                      PRIVATE pellwick_glib_handle PkgConfig::SODIUM PkgConfig::SECRET)
pellwick_warnings(pellwick_token_protector)
