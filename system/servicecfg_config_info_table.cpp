/*
 * Holds the static table that links each SERVICE_CFG_TYPE bit to its array member, the optional
 * top-level object that holds it, and the layer whose file takes changes to it. The custom list
 * alone belongs to the run-time layer; every other list belongs to the override layer.
 */
#include "system/service.h"

namespace {

// volume and share sit under the same parent, required_resource, and upstart and sysv both sit
// under init_job_map; the all-zero row ends the table.
const SERVICE_CFG_INFO kConfigInfo[] = {
    {SERVICE_CFG_TYPE_VOLUME, "volume", "required_resource", SERVICE_CFG_LAYER_OVERRIDE},
    {SERVICE_CFG_TYPE_SHARE, "share", "required_resource", SERVICE_CFG_LAYER_OVERRIDE},
    {SERVICE_CFG_TYPE_CUSTOM, "custom", nullptr, SERVICE_CFG_LAYER_RUNTIME},
    {SERVICE_CFG_TYPE_UPSTART, "upstart", "init_job_map", SERVICE_CFG_LAYER_OVERRIDE},
    {SERVICE_CFG_TYPE_SYSV, "sysv", "init_job_map", SERVICE_CFG_LAYER_OVERRIDE},
    {SERVICE_CFG_TYPE_REQUIRED_SERVICE, "required_ovriservice", nullptr, SERVICE_CFG_LAYER_OVERRIDE},
    {SERVICE_CFG_TYPE_CONFLICT_SERVICE, "conflict_ovriservice", nullptr, SERVICE_CFG_LAYER_OVERRIDE},
    {SERVICE_CFG_TYPE_FIREWALL, "firewall_section_map", nullptr, SERVICE_CFG_LAYER_OVERRIDE},
    {SERVICE_CFG_TYPE_REQUEST_SERVICE, "request_service", nullptr, SERVICE_CFG_LAYER_OVERRIDE},
    {0, nullptr, nullptr, 0},
};

}  // namespace

// Returns static storage, which the caller must not free or change.
const SERVICE_CFG_INFO *OVRIServiceCfgConfigInfoTable(void)
{
    return kConfigInfo;
}
