// Services and their layered JSON configuration. A service exists when its
// default file exists and passes validation; its effective configuration is
// the default object with the top-level members of the override file laid
// over it, then those of the run-time file. Every call reads the files anew.
//
// JSON objects are json-c's reference-counted objects: a function that
// returns one hands a reference to the caller, who releases it with
// json_object_put.
#pragma once

#include <stdint.h>

#include "base/base.h"

struct json_object;

// The layers of a service's configuration and the file each one lives in.
typedef enum {
    SERVICE_CFG_LAYER_DEFAULT = 0,   // "/usr/ovri/etc/ovriservice.d/%s.cfg"
    SERVICE_CFG_LAYER_OVERRIDE = 1,  // "/usr/ovri/etc/ovriservice.override/%s.cfg"
    SERVICE_CFG_LAYER_RUNTIME = 2,   // "/run/ovriservice/service/%s.cfg"
} SERVICE_CFG_LAYER;

// One rule of a default file's validation.
typedef struct {
    const char *szKey;     // the member's name; NULL ends the table
    const char *szParent;  // the top-level member that holds it; NULL: top level
    int32_t jsonType;      // json-c's type number
    int32_t fOptional;     // 1 optional, 0 required
} SERVICE_CFG_RULE;

// A service's run key, from its members auto_start and pause.
typedef enum {
    SERVICE_RUNKEY_ENABLED = 1,
    SERVICE_RUNKEY_DISABLED = 2,
    SERVICE_RUNKEY_PAUSED = 3,
} SERVICE_RUNKEY;

// One bit per config-info list; a query names exactly one.
typedef enum {
    SERVICE_CFG_TYPE_VOLUME = 0x001,
    SERVICE_CFG_TYPE_SHARE = 0x002,
    SERVICE_CFG_TYPE_UPSTART = 0x004,
    SERVICE_CFG_TYPE_SYSV = 0x008,
    SERVICE_CFG_TYPE_REQUIRED_SERVICE = 0x010,
    SERVICE_CFG_TYPE_CONFLICT_SERVICE = 0x020,
    SERVICE_CFG_TYPE_FIREWALL = 0x040,
    SERVICE_CFG_TYPE_CUSTOM = 0x080,
    SERVICE_CFG_TYPE_REQUEST_SERVICE = 0x100,
} SERVICE_CFG_TYPE;

// One config-info list: a string array of the configuration, and the layer
// whose file receives changes to it.
typedef struct {
    int32_t type;          // one SERVICE_CFG_TYPE bit
    const char *szKey;     // the array's member name; NULL ends the table
    const char *szParent;  // the top-level member that holds the array; NULL: top level
    int32_t layer;         // a SERVICE_CFG_LAYER
} SERVICE_CFG_INFO;

// Layer files.
//
// Prints the layer's path of the service into szPath (cut to cbPath - 1
// characters): 0, or -1 with 0x0D00 for a NULL argument, a size that is not
// positive, a layer other than 0, 1 or 2, or a name that is no plain file
// name (empty, ".", "..", or holding "/").
int OVRIServiceCfgConfigPathGet(int layer, const char *szServ, char *szPath, int cbPath);
// 0 when the file is readable JSON that satisfies every rule of a default
// file, -1 with the code recorded otherwise.
int OVRIServiceCfgValidate(const char *szPath);
// One layer's object, or NULL. A default file must exist, be an object and
// pass validation; a missing or unparsable override or run-time file gives
// an empty object, and one that holds another JSON value is removed.
struct json_object *OVRIServiceCfgRootObjectGetByLayer(const char *szServ, int layer);
// Lays the top-level members of src over dst; a member laid over moves to
// the end of dst's member order. Values are shared, not copied.
void OVRIServiceCfgObjectMerge(struct json_object *src, struct json_object *dst);
// The merged configuration, or NULL when the default layer cannot be had.
struct json_object *OVRIServiceCfgRootObjectGet(const char *szServ);
// Replaces the file at szPath by the object, pretty-printed, mode 0644,
// making its folder (root's, 0755) as needed: 0, or -1 with the old file
// left as it was. The caller keeps its reference.
int OVRIServiceCfgRootObjectWrite(const char *szPath, struct json_object *pObj);
// Writes the object as the service's file of the layer: 0 or -1.
int OVRIServiceCfgRootObjectSet(const char *szServ, struct json_object *pObj, int layer);
// Appends the path of every valid default file to the caller's list and
// moves the invalid ones into the folder "error" beside them: 0 or -1.
int OVRIServiceCfgEnum(OLIBC_STR_LIST **ppList);

// Queries. Every query reads the layer files anew.
//
// Appends the name of every service with a valid default file (moving the
// invalid ones aside, as OVRIServiceCfgEnum does): 0 or -1.
int OVRIServiceEnum(OLIBC_STR_LIST **ppList);
// 1 when the merged is_package is exactly "yes", else 0.
int OVRIServiceIsPackage(const char *szService);
// Whether a service is enabled, from its merged configuration's run key:
// 1 enabled, else 0.
int OVRIServiceIsEnabled(const char *szService);
// The SERVICE_RUNKEY from auto_start and pause, of which only the first five
// characters count: 0, or -1.
int OVRIServiceCfgServiceRunkeyGet(const char *szServ, int *runKey);
// 1 when the merged top-level member key is a string (copied, cut to
// bufferSize - 1 characters), 0 when it is absent (buffer untouched), -1.
int OVRIServiceCfgStringValueGet(const char *szServ, const char *key, char *buffer, int bufferSize);
// The config-info lists, ended by a row whose key is NULL.
const SERVICE_CFG_INFO *OVRIServiceCfgConfigInfoTable(void);
// Appends the strings of the type's merged list that the list does not hold
// yet: 0 or -1.
int OVRIServiceCfgConfigInfoGet(const char *szServ, int type, OLIBC_STR_LIST **ppList);
// Replaces the type's list in the file of the layer that owns it (a NULL or
// empty list removes it): 0 or -1, the file then left as it was.
int OVRIServiceCfgConfigInfoSet(const char *szServ, int type, OLIBC_STR_LIST *list);
// Appends the strings of the array member key that the list does not hold
// yet: the list's item count, 0 when there is no such array, -1.
int OVRIServiceCfgListGetFromArray(struct json_object *container, const char *key, OLIBC_STR_LIST **ppList);
