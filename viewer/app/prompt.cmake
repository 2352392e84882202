# The container load prompt and its location frame.
target_sources(zeapp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/prompt/LoadPrompt.h
  ${CMAKE_CURRENT_LIST_DIR}/prompt/LoadPrompt.cpp
)

ze_add_app_qtests(prompt/load_prompt_test LIBS p11vault zex_reg_testkit)
