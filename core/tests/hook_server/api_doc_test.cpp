// The API description as a client reads it: what it declares about authentication, the records'
// shapes, nullability and constraints, and that the docs page loads it from this server.

#include "hook_server/api_doc.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "hook_server/docs_assets.hpp"

namespace halvex_core::hook_server {
namespace {

using Json = nlohmann::json;

TEST(ApiDoc, DeclaresTheHookApi) {
  const Json document = Json::parse(ApiDoc::openapi().dump());
  struct Case {
    const char* pointer;
    Json expected;
  };
  const Case cases[] = {
      {"/openapi", "3.1.0"},
      {"/info/title", "Halvex Hook API"},
      {"/info/description", "本机智能体状态上报、状态查询与健康检查接口。服务仅监听回环地址。"},
      {"/info/license", {{"name", ""}}},
      {"/info/version", "1.0.0"},
      // A relative server, so the page calls whichever port served it.
      {"/servers",
       Json::array({{{"url", "/"}, {"description", "当前 Hook Server；自动适配实际监听端口"}}})},
      {"/tags", Json::array({{{"name", "Events"}, {"description", "智能体生命周期事件"}},
                             {{"name", "Service"}, {"description", "服务状态与诊断"}}})},
      {"/components/securitySchemes/bearerAuth",
       {{"type", "http"},
        {"scheme", "bearer"},
        {"description", "仅在应用设置中启用接入密码后需要"}}},

      // POST /hook: callable without authentication or with the bearer scheme, in that order.
      {"/paths/~1hook/post/operationId", "hook_handler"},
      {"/paths/~1hook/post/tags", Json::array({"Events"})},
      {"/paths/~1hook/post/security",
       Json::array({Json::object(), {{"bearerAuth", Json::array()}}})},
      {"/paths/~1hook/post/requestBody",
       {{"description", "智能体状态变化事件"},
        {"content",
         {{"application/json", {{"schema", {{"$ref", "#/components/schemas/HookRequest"}}}}}}},
        {"required", true}}},
      {"/paths/~1hook/post/responses/200/content/application~1json/schema/$ref",
       "#/components/schemas/HookResponse"},
      {"/paths/~1hook/post/responses/401/description", "Bearer Token 缺失或不匹配"},
      {"/paths/~1hook/post/responses/400/content/application~1json/schema/$ref",
       "#/components/schemas/ErrorResponse"},
      // The 422 answer is plain text: a description only.
      {"/paths/~1hook/post/responses/422",
       {{"description", "JSON 缺少必填字段、字段类型错误或包含未知字段"}}},
      {"/paths/~1hook/post/responses/500/description", "事件处理或场景编译失败"},
      {"/paths/~1api~1status/get/operationId", "status_handler"},
      {"/paths/~1api~1status/get/responses/200/content/application~1json/schema/$ref",
       "#/components/schemas/StatusSnapshot"},
      {"/paths/~1api~1health/get/operationId", "health_handler"},
      {"/paths/~1api~1health/get/responses/200/description", "Hook Server 正常运行"},

      // Records.
      {"/components/schemas/HookRequest/required", Json::array({"source", "event", "state"})},
      {"/components/schemas/HookRequest/additionalProperties", false},
      {"/components/schemas/HookRequest/properties/source/pattern", "^[A-Za-z0-9_-]+$"},
      {"/components/schemas/HookRequest/properties/state/maxLength", 64},
      {"/components/schemas/HookRequest/properties/session/type", Json::array({"string", "null"})},
      {"/components/schemas/HookRequest/properties/ts/type", Json::array({"integer", "null"})},
      {"/components/schemas/HookRequest/properties/ts/format", "int64"},
      {"/components/schemas/HookRequest/properties/meta",
       {{"type", "object"}, {"description", "任意 JSON 对象形式的透传元数据，不参与状态仲裁。"}}},
      {"/components/schemas/HookResponse/properties/detail/example", "state=WORKING applied=true"},
      {"/components/schemas/ErrorResponse/required", Json::array({"ok", "code", "detail"})},
      {"/components/schemas/HealthResponse/properties/version/example", "0.1.1"},
      {"/components/schemas/StatusSnapshot/properties/device",
       {{"$ref", "#/components/schemas/DeviceSnapshot"},
        {"description", "当前设备连接与能力快照。"}}},
      {"/components/schemas/ServiceSnapshot/properties/port",
       {{"type", "integer"},
        {"description", "Hook Server 实际监听端口。"},
        {"example", 25679},
        {"format", "int32"},
        {"minimum", 1024},
        {"maximum", 65535}}},
      {"/components/schemas/BusinessSnapshot/required", Json::array({"state", "sinceTs", "theme"})},
      {"/components/schemas/BusinessSnapshot/properties/source/type",
       Json::array({"string", "null"})},
      {"/components/schemas/DeviceSnapshot/required", Json::array({"connected", "reconnecting"})},
      {"/components/schemas/DeviceSnapshot/properties/batteryPercent",
       {{"type", Json::array({"integer", "null"})},
        {"description", "剩余电量百分比，范围 0~100；未标定或无电池能力时为 null。"},
        {"example", 75},
        {"format", "int32"},
        {"minimum", 0},
        {"maximum", 100}}},
      {"/components/schemas/DeviceSnapshot/properties/name/example", "StatusLight-1A2B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pointer);
    const Json::json_pointer pointer(c.pointer);
    ASSERT_TRUE(document.contains(pointer));
    EXPECT_EQ(document.at(pointer), c.expected);
  }

  EXPECT_EQ(document["components"]["schemas"].size(), 8U);
  EXPECT_EQ(document["components"]["schemas"]["DeviceSnapshot"]["properties"].size(), 12U);
  for (const auto& [name, schema] : document["components"]["schemas"].items()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(schema["type"], "object");
    EXPECT_EQ(schema.contains("additionalProperties"), name == "HookRequest");
  }
  for (const auto* path : {"~1api~1status", "~1api~1health"}) {
    SCOPED_TRACE(path);
    const auto operation = document.at(Json::json_pointer(std::string("/paths/") + path + "/get"));
    EXPECT_FALSE(operation.contains("security"));
    EXPECT_FALSE(operation.contains("summary"));
  }
}

TEST(DocsPage, LoadsTheDescriptionOfThisServerOnly) {
  const auto page = find_docs_asset("");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->name, "index.html");
  for (const auto* file :
       {"swagger-ui.css", "swagger-ui-bundle.js", "swagger-initializer.js", "favicon-16x16.png"}) {
    SCOPED_TRACE(file);
    EXPECT_NE(page->bytes.find(file), std::string_view::npos);
    const auto asset = find_docs_asset(file);
    ASSERT_TRUE(asset.has_value());
    EXPECT_GT(asset->bytes.size(), 0U);
  }
  const auto initializer = find_docs_asset("swagger-initializer.js");
  ASSERT_TRUE(initializer.has_value());
  EXPECT_NE(initializer->bytes.find(R"(url: "/openapi.json")"), std::string_view::npos);
  // The query string never configures the page (it could point it at another document).
  EXPECT_NE(initializer->bytes.find("queryConfigEnabled: false"), std::string_view::npos);
  EXPECT_FALSE(find_docs_asset("../openapi.json").has_value());
}

}  // namespace
}  // namespace halvex_core::hook_server
