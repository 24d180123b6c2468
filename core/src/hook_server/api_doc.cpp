#include "hook_server/api_doc.hpp"

#include <nlohmann/json.hpp>
#include <string>

namespace halvex_core::hook_server {

namespace {

using Json = nlohmann::ordered_json;

Json schema_ref(const std::string& name) {
  return {{"$ref", "#/components/schemas/" + name}};
}

Json json_content(const std::string& schema) {
  return {{"application/json", {{"schema", schema_ref(schema)}}}};
}

Json response(const std::string& description, const std::string& schema) {
  return {{"description", description}, {"content", json_content(schema)}};
}

Json nullable(const std::string& type) {
  return Json::array({type, "null"});
}

Json property(Json type, const std::string& description, Json example) {
  return {{"type", std::move(type)}, {"description", description}, {"example", std::move(example)}};
}

Json name_property(const std::string& description, const std::string& example) {
  return {{"type", "string"},   {"description", description},
          {"example", example}, {"minLength", 1},
          {"maxLength", 64},    {"pattern", "^[A-Za-z0-9_-]+$"}};
}

Json with(Json base, const Json& extra) {
  for (const auto& [key, value] : extra.items()) base[key] = value;
  return base;
}

Json object_schema(Json properties, Json required) {
  return {
      {"type", "object"}, {"required", std::move(required)}, {"properties", std::move(properties)}};
}

Json hook_request_schema() {
  Json schema = object_schema(
      {
          {"source", name_property("事件来源标识，如 codex、claude-code 或 manual。", "codex")},
          {"event", property("string", "事件类型。V1 仅支持 state_change。", "state_change")},
          {"state", name_property("标准状态或当前主题定义的自定义状态。", "WORKING")},
          {"session",
           property(nullable("string"), "调用方会话标识，仅用于追踪和展示。", "task-001")},
          {"ts", with(property(nullable("integer"), "Unix 毫秒时间戳；省略时使用服务端接收时间。",
                               1724040000000ULL),
                      {{"format", "int64"}})},
          {"meta",
           {{"type", "object"},
            {"description", "任意 JSON 对象形式的透传元数据，不参与状态仲裁。"}}},
      },
      {"source", "event", "state"});
  schema["additionalProperties"] = false;
  return schema;
}

Json hook_response_schema() {
  return object_schema(
      {
          {"ok", property("boolean", "请求是否成功受理；成功响应固定为 true。", true)},
          {"applied", property("boolean", "是否实际改变了灯效；false 表示被幂等去重。", true)},
          {"detail",
           property("string", "便于人工排障的处理结果说明。", "state=WORKING applied=true")},
      },
      {"ok", "applied", "detail"});
}

Json error_response_schema() {
  return object_schema(
      {
          {"ok", property("boolean", "错误响应固定为 false。", false)},
          {"code", property("string", "稳定的机器可读错误码。", "INVALID_REQUEST")},
          {"detail", property("string", "面向开发者的错误原因。", "event 不支持: unknown")},
      },
      {"ok", "code", "detail"});
}

Json health_response_schema() {
  return object_schema(
      {
          {"ok", property("boolean", "Hook Server 是否正常运行；成功响应固定为 true。", true)},
          {"version", property("string", "Halvex 应用版本。", "0.1.1")},
      },
      {"ok", "version"});
}

Json status_snapshot_schema() {
  auto described_ref = [](const std::string& name, const std::string& description) {
    return with(schema_ref(name), {{"description", description}});
  };
  return object_schema(
      {
          {"service", described_ref("ServiceSnapshot", "Hook Server 自身信息。")},
          {"device", described_ref("DeviceSnapshot", "当前设备连接与能力快照。")},
          {"business", described_ref("BusinessSnapshot", "当前业务状态仲裁结果。")},
      },
      {"service", "device", "business"});
}

Json service_snapshot_schema() {
  return object_schema(
      {
          {"version", property("string", "Halvex 应用版本。", "0.1.1")},
          {"port", with(property("integer", "Hook Server 实际监听端口。", 25679),
                        {{"format", "int32"}, {"minimum", 1024}, {"maximum", 65535}})},
          {"tokenEnabled", property("boolean", "是否已经启用 Bearer Token 校验。", false)},
      },
      {"version", "port", "tokenEnabled"});
}

Json business_snapshot_schema() {
  return object_schema(
      {
          {"state", property("string", "当前仲裁生效的标准状态或自定义状态。", "WORKING")},
          {"source",
           property(nullable("string"), "当前状态的事件来源；空闲且无来源时为 null。", "codex")},
          {"session",
           property(nullable("string"), "调用方会话标识；未提供时为 null。", "task-001")},
          {"sinceTs",
           with(property("integer", "当前状态开始生效的 Unix 毫秒时间戳。", 1724040000000ULL),
                {{"format", "int64"}})},
          {"theme", property("string", "当前生效的主题名称。", "default")},
      },
      {"state", "sinceTs", "theme"});
}

Json device_snapshot_schema() {
  const Json counter = {{"format", "int32"}, {"minimum", 0}};
  auto integer = [&](const std::string& description, int example) {
    return with(property(nullable("integer"), description, example), counter);
  };
  return object_schema(
      {
          {"connected", property("boolean", "当前是否已经连接到状态灯。", true)},
          {"reconnecting", property("boolean", "断连后是否正在执行客户端自动重连。", false)},
          {"address", property(nullable("string"), "设备的系统蓝牙地址；未连接时为 null。",
                               "AA:BB:CC:DD:EE:FF")},
          {"name", property(nullable("string"), "蓝牙广播名称；未连接或设备未提供时为 null。",
                            "StatusLight-1A2B")},
          {"fwVersion",
           property(nullable("string"), "设备固件版本；设备未提供时为 null。", "1.0.0")},
          {"hardwareVariant", integer("硬件变体编号；设备未提供时为 null。", 1)},
          {"capabilityBits", integer("设备能力位；设备未提供时为 null。", 63)},
          {"batteryMv", integer("电池电压（mV）；设备未提供或协议值为 0xFFFF 时为 null。", 3993)},
          {"batteryPercent",
           with(integer("剩余电量百分比，范围 0~100；未标定或无电池能力时为 null。", 75),
                {{"maximum", 100}})},
          {"powerSource", integer("电源来源协议枚举值；设备未提供时为 null。", 1)},
          {"chargeState", integer("充电状态协议枚举值；设备未提供时为 null。", 0)},
          {"powerFlags", integer("电源标志位协议枚举值；设备未提供时为 null。", 7)},
      },
      {"connected", "reconnecting"});
}

Json paths() {
  Json hook_post = {
      {"tags", {"Events"}},
      {"operationId", "hook_handler"},
      {"requestBody",
       {{"description", "智能体状态变化事件"},
        {"content", json_content("HookRequest")},
        {"required", true}}},
      {"responses",
       {
           {"200", response("事件已受理", "HookResponse")},
           {"400", response("事件类型或名称格式非法", "ErrorResponse")},
           {"401", response("Bearer Token 缺失或不匹配", "ErrorResponse")},
           {"422", {{"description", "JSON 缺少必填字段、字段类型错误或包含未知字段"}}},
           {"500", response("事件处理或场景编译失败", "ErrorResponse")},
       }},
      // Calling without a token is valid while none is configured; the handler decides.
      {"security", Json::array({Json::object(), {{"bearerAuth", Json::array()}}})},
  };
  Json status_get = {
      {"tags", {"Service"}},
      {"operationId", "status_handler"},
      {"responses", {{"200", response("服务、设备及当前业务状态", "StatusSnapshot")}}},
  };
  Json health_get = {
      {"tags", {"Service"}},
      {"operationId", "health_handler"},
      {"responses", {{"200", response("Hook Server 正常运行", "HealthResponse")}}},
  };
  return {
      {"/hook", {{"post", std::move(hook_post)}}},
      {"/api/status", {{"get", std::move(status_get)}}},
      {"/api/health", {{"get", std::move(health_get)}}},
  };
}

}  // namespace

void ApiMetadata::modify(Json& document) {
  document["servers"] =
      Json::array({{{"url", "/"}, {"description", "当前 Hook Server；自动适配实际监听端口"}}});
  document["components"]["securitySchemes"]["bearerAuth"] = {
      {"type", "http"},
      {"scheme", "bearer"},
      {"description", "仅在应用设置中启用接入密码后需要"},
  };
}

Json ApiDoc::openapi() {
  Json document = {
      {"openapi", "3.1.0"},
      {"info",
       {
           {"title", "Halvex Hook API"},
           {"description", "本机智能体状态上报、状态查询与健康检查接口。服务仅监听回环地址。"},
           {"license", {{"name", ""}}},
           {"version", "1.0.0"},
       }},
      {"paths", paths()},
      {"components",
       {{"schemas",
         {
             {"HookRequest", hook_request_schema()},
             {"HookResponse", hook_response_schema()},
             {"ErrorResponse", error_response_schema()},
             {"HealthResponse", health_response_schema()},
             {"StatusSnapshot", status_snapshot_schema()},
             {"ServiceSnapshot", service_snapshot_schema()},
             {"BusinessSnapshot", business_snapshot_schema()},
             {"DeviceSnapshot", device_snapshot_schema()},
         }}}},
      {"tags", Json::array({
                   {{"name", "Events"}, {"description", "智能体生命周期事件"}},
                   {{"name", "Service"}, {"description", "服务状态与诊断"}},
               })},
  };
  ApiMetadata::modify(document);
  return document;
}

}  // namespace halvex_core::hook_server
