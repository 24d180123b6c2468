#include "commands/release_check.hpp"

#include <memory>
#include <string_view>
#include <utility>

#include "app/app_handle.hpp"
#include "async/blocking.hpp"

namespace halvex_lib::commands {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kForeignDownload = "更新下载地址不属于 Halvex 官方仓库";

AppError release_check_error(const net::ReleaseSourceError& error) {
  if (error.kind() == net::ReleaseSourceError::Kind::AllSourcesFailed) {
    return AppError::update_check_failed(error.display());
  }
  return internal(error.display());
}

}  // namespace

asio::awaitable<CommandResult> fetch_latest_release(ReleaseCheckSettings settings,
                                                    asio::any_io_executor blocking) {
  auto work = [settings = std::move(settings)] { return net::fetch_release_record(settings); };
  auto ran = co_await halvex_core::async::run_blocking(std::move(blocking), std::move(work));
  if (!ran) co_return std::unexpected(internal(ran.error()));
  if (!*ran) co_return std::unexpected(release_check_error(ran->error()));
  co_return std::move(**ran);
}

asio::awaitable<CommandResult> resolve_update_download_url(ReleaseCheckSettings settings,
                                                           asio::any_io_executor blocking,
                                                           std::string download_url) {
  if (!is_repository_address(download_url, settings.repository_address, "/releases/download/")) {
    co_return std::unexpected(AppError::bad_request(std::string(kForeignDownload)));
  }
  auto work = [settings = std::move(settings), url = std::move(download_url)] {
    return net::reachable_download_address(settings, url);
  };
  auto ran = co_await halvex_core::async::run_blocking(std::move(blocking), std::move(work));
  if (!ran) co_return std::unexpected(internal(ran.error()));
  if (!*ran) co_return std::unexpected(release_check_error(ran->error()));
  co_return nlohmann::ordered_json(std::move(**ran));
}

void plug_release_check(CommandBodies& bodies, ReleaseCheckSettings settings) {
  const auto shared = std::make_shared<const ReleaseCheckSettings>(std::move(settings));
  bodies.plug_async("fetch_latest_release", [shared](std::shared_ptr<AppHandle> app, CommandArgs) {
    return fetch_latest_release(*shared, app->blocking_executor());
  });
  bodies.plug_async("resolve_update_download_url", [shared](std::shared_ptr<AppHandle> app,
                                                            CommandArgs args) {
    return resolve_update_download_url(*shared, app->blocking_executor(), args.text("downloadUrl"));
  });
}

}  // namespace halvex_lib::commands
