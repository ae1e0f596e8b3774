/*
 * Checks a service's default configuration file against kRules. The file must be readable and
 * parse as JSON, and then each rule is tried in table order until one fails. A rule names a key, a
 * parent member or none, the JSON type expected and whether absence is allowed. Success returns 0.
 * Failure returns -1 with OLIBC_ERR_NO_FILE for a missing file, OLIBC_ERR_PIPE for any other
 * access failure, and OLIBC_ERR_FORMAT for bad JSON or a broken rule.
 */
#include <errno.h>
#include <json-c/json.h>
#include <unistd.h>

#include "base/log.h"
#include "system/internal/servicecfg.h"
#include "system/service.h"

namespace {

using ovri::servicecfg::Member;

// What a default file must look like. Members not named here are allowed
// and kept.
const SERVICE_CFG_RULE kRules[] = {
    {"service_name", nullptr, json_type_string, 1},
    {"user_controllable", nullptr, json_type_string, 1},
    {"support_one_click_enable", nullptr, json_type_string, 1},
    {"auto_start", nullptr, json_type_string, 0},
    {"volume", "required_resource", json_type_array, 1},
    {"share", "required_resource", json_type_array, 1},
    {"custom", "required_resource", json_type_array, 1},
    {"init_job_map", nullptr, json_type_object, 0},
    {"upstart", "init_job_map", json_type_array, 0},
    {"sysv", "init_job_map", json_type_array, 1},
    {"required_ovriservice", nullptr, json_type_array, 1},
    {"conflict_ovriservice", nullptr, json_type_array, 1},
    {"firewall_section_map", nullptr, json_type_array, 1},
    {"status_hook", nullptr, json_type_string, 1},
    {"start_hook", nullptr, json_type_string, 1},
    {"stop_hook", nullptr, json_type_string, 1},
    {"restart_hook", nullptr, json_type_string, 1},
    {"reload_hook", nullptr, json_type_string, 1},
    {"display_name", nullptr, json_type_string, 1},
    {"skip_bootup_check", nullptr, json_type_string, 1},
    {"request_service", nullptr, json_type_array, 1},
    {"set_start_on_bootup", nullptr, json_type_string, 1},
    {"set_stop_on_bootup", nullptr, json_type_string, 1},
    {nullptr, nullptr, 0, 0},
};

// True when the rule holds; otherwise its message is logged.
bool RuleHolds(json_object *root, const SERVICE_CFG_RULE &rule)
{
    // Parents are looked up on the root only, so a rule reaches at most one level down; for
    // example, the "upstart" rule reads root["init_job_map"]["upstart"].
    json_object *container = rule.szParent ? Member(root, rule.szParent) : root;
    if (container == nullptr) {
        if (rule.fOptional) {
            return true;
        }
        LOGE("required object [%s] is not exist", rule.szParent);
        return false;
    }
    // A container that is present but not an object fails even an optional rule.
    if (!json_object_is_type(container, json_type_object)) {
        LOGE("[%s] is not a json type object",
             rule.szParent ? rule.szParent : "(null)");
        return false;
    }
    json_object *member = Member(container, rule.szKey);
    if (member == nullptr) {
        if (rule.fOptional) {
            return true;
        }
        LOGE("required key [%s] not exist", rule.szKey);
        return false;
    }
    // A member of the wrong type fails even an optional rule; jsonType is kept as a plain int and
    // cast here.
    if (!json_object_is_type(member, static_cast<json_type>(rule.jsonType))) {
        LOGE("[%s] json type is not correct", rule.szKey);
        return false;
    }
    // An array must hold something: {"init_job_map":{"upstart":[]}} fails the upstart rule.
    if (rule.jsonType == json_type_array && json_object_array_length(member) == 0) {
        LOGE("[%s] json array is empty", rule.szKey);
        return false;
    }
    return true;
}

}  // namespace

int OVRIServiceCfgValidate(const char *szPath)
{
    if (szPath == nullptr) {
        LOGE("Bad Parameters.");
        OLIBC_ERR_SET(OLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    if (access(szPath, R_OK) != 0) {
        OLIBC_ERR_SET(errno == ENOENT ? OLIBC_ERR_NO_FILE : OLIBC_ERR_PIPE);
        return -1;
    }
    json_object *root = json_object_from_file(szPath);
    if (root == nullptr) {
        LOGE("[%s] is not a json format file.", szPath);
        OLIBC_ERR_SET(OLIBC_ERR_FORMAT);
        return -1;
    }
    int rc = 0;
    // The all-null row ends the table, and the loop stops at the first failing rule, so each call
    // reports one broken rule.
    for (const SERVICE_CFG_RULE *rule = kRules; rule->szKey != nullptr; ++rule) {
        if (!RuleHolds(root, *rule)) {
            LOGE("[%s] CheckFromat failed", szPath);
            OLIBC_ERR_SET(OLIBC_ERR_FORMAT);
            rc = -1;
            break;
        }
    }
    json_object_put(root);
    return rc;
}
