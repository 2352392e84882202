/* Makes a new key container from a crypto-parameter template: start the
 * library, open the template, choose a profile, check the request parameters,
 * generate the keys, write the certificate request and save the container.
 *
 *   make_keys TEMPLATE.pft PROFILE "NAME=value;NAME=value" CONTAINER.pfx PASSWORD REQUEST.p10
 *
 * Without parameters beyond the profile it lists what the profile asks for. */
#include <string.h>

#include "example_common.h"

static int printProfile(uint32_t handle, int profileId, const char* caption, void* user) {
  (void)handle;
  (void)user;
  printf("profile %d: %s\n", profileId, caption);
  return 0;
}

int main(int argc, char** argv) {
  HZeXPCHK pchk = 0;
  HZeXCnt ctx = 0;
  char list[4096], err[512];
  uint32_t size = sizeof list, length = 0;
  unsigned char* request = NULL;
  int profile, done = 0;

  if (argc != 3 && argc != 7) {
    fprintf(stderr, "usage: %s TEMPLATE PROFILE [PARAMETERS CONTAINER PASSWORD REQUEST]\n", argv[0]);
    return 2;
  }
  profile = atoi(argv[2]);

  /* 1. Start: profiles, settings, token library. A missing engine is reported
   *    here (ZEX_E_ENGINE_LOAD); nothing national works without it. */
  if (!ok("start", ZeX_Initalize())) return 1;

  /* 2. The template: parameter sets and profiles. */
  if (!ok("template", ZeX_PCHK_CreateFromFile(&pchk, argv[1]))) goto end;
  ZeX_PCHK_EnumProfiles(pchk, printProfile, NULL, 0);

  /* 3. The profile comes before anything that reads its parameters. */
  if (!ok("profile", ZeX_PCHK_SetProfileID(pchk, profile))) goto end;
  if (!ok("parameter names", ZeX_PCHK_GetParamList(pchk, list, &size, ZEX_PCHK_LIST_MANDATORY | ZEX_PCHK_LIST_OPTIONAL, ';'))) goto end;
  printf("parameters of profile %d: %s\n", profile, list);
  if (argc == 3) {
    done = 1;
    goto end;
  }

  /* 4. The parameter string: NAME=value items separated by ';'. */
  if (!ok("parameters", ZeX_PCHK_CheckParamString(pchk, argv[3], err, sizeof err))) {
    fprintf(stderr, "  %s\n", err);
    goto end;
  }

  /* 5. Keys and requests into a new container saved under the password. */
  if (!ok("context", ZeX_CreateCtx(&ctx))) goto end;
  if (!ok("keys", ZeX_GenerateKeysEx(ctx, pchk, profile, argv[3], argv[4], argv[5], 0))) goto end;

  /* 6. The plain PKCS#10 request (selector 1): a size query, then the bytes. */
  if (!ok("request size", ZeX_GetX509Object(ctx, NULL, &length, 1))) goto end;
  request = (unsigned char*)malloc(length);
  if (request == NULL || !ok("request", ZeX_GetX509Object(ctx, request, &length, 1))) goto end;
  if (!writeFile(argv[6], request, length)) goto end;
  printf("container %s saved, request %s written (%u bytes)\n", argv[4], argv[6], (unsigned)length);
  done = 1;

end:
  free(request);
  if (ctx != 0) ZeX_DestroyCtx(ctx);
  if (pchk != 0) ZeX_PCHK_Destroy(pchk);
  ZeX_Deinitalize();
  return done ? 0 : 1;
}
