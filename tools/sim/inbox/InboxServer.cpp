/*
 * Serves a simulator's state over HTTP, with each page or JSON answer built from a snapshot taken
 * for that request. Request documents and previews are read from the proof's store folder at the
 * same moment, so nothing is cached between requests. StartInbox parses the address, starts the
 * server and, if the simulator has no store, gives it a temporary one. Start binds on the caller's
 * thread and then listens on another; Stop ends that thread, and the destructor calls it before
 * removing an adopted folder.
 */
#include "InboxServer.h"

#include <arpa/inet.h>

#include <httplib.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "../Simulator.h"
#include "InboxSnapshot.h"
#include "InboxViews.h"

namespace sim::inbox {
namespace {

namespace fs = std::filesystem;

// An empty file gives an empty string; only a file that cannot be opened gives nullopt, which
// callers take as absent.
std::optional<std::string> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The documents of a proof the store kept: the requests in the order they came, then the
// completion request.
std::vector<RequestDocument> Documents(const ProofRow& proof) {
    std::vector<RequestDocument> documents;
    if (proof.received.directory.empty())
        return documents;
    // Counts up from request1.xml until a file cannot be read, so the numbering must have no gaps:
    // with 1, 2 and 4 present, only 1 and 2 are returned. The completion is looked for separately
    // and is added even when there are no requests.
    for (int i = 1;; ++i) {
        const std::string name = "request" + std::to_string(i) + ".xml";
        const auto text = ReadFile(fs::path(proof.received.directory) / name);
        if (!text)
            break;
        documents.push_back({name, *text});
    }
    if (const auto text = ReadFile(fs::path(proof.received.directory) / "completion.xml"))
        documents.push_back({"completion.xml", *text});
    return documents;
}

void Headers(httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    response.set_header("X-Content-Type-Options", "nosniff");
    // Everything is denied except what is listed: images and connections from this server, and
    // styles and scripts written inline. A page that loads a script or style sheet from a file
    // would need this policy changed as well.
    response.set_header("Content-Security-Policy",
                        "default-src 'none'; img-src 'self'; style-src 'unsafe-inline'; "
                        "script-src 'unsafe-inline'; connect-src 'self'");
}

void Json(httplib::Response& response, const nlohmann::json& value) {
    Headers(response);
    response.set_content(value.dump(2) + "\n", "application/json");
}

void NotFound(httplib::Response& response, const std::string& what) {
    Headers(response);
    response.status = 404;
    response.set_content(what + " not found\n", "text/plain; charset=utf-8");
}

}  // namespace

bool ParseListenAddress(std::string_view text, std::string* address, uint16_t* port) {
    const size_t colon = text.rfind(':');
    const std::string_view host = colon == std::string_view::npos ? "" : text.substr(0, colon);
    const std::string_view number = colon == std::string_view::npos ? text : text.substr(colon + 1);
    // At most five digits reach stoul, so it can neither throw nor overflow; 99999 still gets
    // through here and is refused by the range check below.
    if (number.empty() || number.size() > 5 ||
        !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const unsigned long value = std::stoul(std::string(number));
    in_addr parsed{};
    const std::string hostText = host.empty() ? "127.0.0.1" : std::string(host);
    if (value > 65535 || ::inet_pton(AF_INET, hostText.c_str(), &parsed) != 1)
        return false;
    *address = hostText;
    *port = static_cast<uint16_t>(value);
    return true;
}

bool IsLoopback(const std::string& address) {
    in_addr parsed{};
    return ::inet_pton(AF_INET, address.c_str(), &parsed) == 1 &&
           (ntohl(parsed.s_addr) >> 24) == 127;
}

// Keeps the HTTP library out of the header. The route handlers capture this object's address,
// which stays the same because it lives on the heap behind `m_impl`. The simulator is held by
// reference and must outlive the server.
struct InboxServer::Impl {
    explicit Impl(const Simulator& simulator) : simulator(simulator) {}

    void Routes() {
        server.Get("/", [this](const httplib::Request&, httplib::Response& response) {
            Headers(response);
            response.set_content(IndexPage(TakeSnapshot(simulator)), "text/html; charset=utf-8");
        });
        server.Get("/api", [](const httplib::Request&, httplib::Response& response) {
            Json(response, {{"inbox", "/api/inbox"},
                            {"controllers", "/api/controllers"},
                            {"proofs", "/api/proofs"},
                            {"proof", "/api/proofs/{GUID without braces}"},
                            {"violations", "/api/violations"}});
        });
        server.Get("/api/inbox", [this](const httplib::Request&, httplib::Response& response) {
            Json(response, InboxJson(TakeSnapshot(simulator)));
        });
        server.Get("/api/controllers", [this](const httplib::Request&, httplib::Response& r) {
            Json(r, ControllersJson(TakeSnapshot(simulator)));
        });
        server.Get("/api/proofs", [this](const httplib::Request&, httplib::Response& response) {
            Json(response, ProofsJson(TakeSnapshot(simulator)));
        });
        server.Get("/api/violations", [this](const httplib::Request&, httplib::Response& r) {
            Json(r, ViolationsJson(TakeSnapshot(simulator)));
        });
        // The pattern has to match the whole path and admits only hex digits, braces and hyphens,
        // so a GUID works with or without its braces and a slash or dot never matches. The text
        // only looks up a proof; file paths are built from the directory stored with that proof.
        server.Get(R"(/api/proofs/([0-9A-Fa-f{}-]+))",
                   [this](const httplib::Request& request, httplib::Response& response) {
                       const Snapshot snapshot = TakeSnapshot(simulator);
                       const ProofRow* proof = FindProof(snapshot, request.matches[1]);
                       if (!proof)
                           return NotFound(response, "proof");
                       nlohmann::json value = ProofJson(*proof);
                       // Set to an object first, so a proof without stored files shows an empty
                       // `documents` object instead of null or no such key.
                       value["documents"] = nlohmann::json::object();
                       for (const RequestDocument& document : Documents(*proof))
                           value["documents"][document.name] = document.text;
                       Json(response, value);
                   });
        server.Get(R"(/proofs/([0-9A-Fa-f{}-]+))", [this](const httplib::Request& request,
                                                          httplib::Response& response) {
            const Snapshot snapshot = TakeSnapshot(simulator);
            const ProofRow* proof = FindProof(snapshot, request.matches[1]);
            if (!proof)
                return NotFound(response, "proof");
            const bool preview = !proof->received.directory.empty() &&
                                 fs::exists(fs::path(proof->received.directory) / "preview.png");
            Headers(response);
            response.set_content(ProofPage(*proof, Documents(*proof), preview),
                                 "text/html; charset=utf-8");
        });
        server.Get(R"(/proofs/([0-9A-Fa-f{}-]+)/preview\.png)",
                   [this](const httplib::Request& request, httplib::Response& response) {
                       const Snapshot snapshot = TakeSnapshot(simulator);
                       const ProofRow* proof = FindProof(snapshot, request.matches[1]);
                       // An unknown proof, a proof without a folder and an unreadable file all end
                       // as nullopt, and so in the same 404 answer.
                       const auto png =
                           proof && !proof->received.directory.empty()
                               ? ReadFile(fs::path(proof->received.directory) / "preview.png")
                               : std::nullopt;
                       if (!png)
                           return NotFound(response, "preview");
                       Headers(response);
                       response.set_content(*png, "image/png");
                   });
    }

    const Simulator& simulator;
    httplib::Server server;
    std::thread thread;
    std::atomic<bool> listenReturned{false};
};

InboxServer::InboxServer(const Simulator& simulator, std::string address, uint16_t port)
    : m_impl(std::make_unique<Impl>(simulator)), m_address(std::move(address)), m_port(port) {
    m_impl->Routes();
}

InboxServer::~InboxServer() {
    // Stopping first joins the listening thread before the folder is deleted. The removal uses the
    // error_code form so that a failure does not throw out of the destructor.
    Stop();
    if (!m_folder.empty()) {
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }
}

void InboxServer::Start() {
    // Both ways of binding are brought to one result, the bound port or a value of 0 or less for
    // failure. Binding here, before the thread starts, lets the failure be thrown to the caller.
    const int bound = m_port == 0 ? m_impl->server.bind_to_any_port(m_address)
                                  : (m_impl->server.bind_to_port(m_address, m_port) ? m_port : -1);
    if (bound <= 0)
        throw std::runtime_error("the inbox cannot listen on " + m_address + ":" +
                                 std::to_string(m_port));
    // With port 0 this replaces the request by the port actually chosen, which Port and Url then
    // report.
    m_port = static_cast<uint16_t>(bound);
    m_impl->thread = std::thread([this] {
        m_impl->server.listen_after_bind();
        m_impl->listenReturned = true;
    });
}

void InboxServer::Stop() {
    // Covers a server that was never started and a second Stop, such as the destructor's after an
    // explicit one.
    if (!m_impl->thread.joinable())
        return;
    // The server ignores a stop that comes before its listening loop has begun, and would then
    // listen for ever: wait for the loop to begin (or for the listening to have failed).
    while (!m_impl->server.is_running() && !m_impl->listenReturned)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m_impl->server.stop();
    m_impl->thread.join();
}

std::unique_ptr<InboxServer> StartInbox(Simulator& simulator, std::string_view listen) {
    std::string address;
    uint16_t port = 0;
    if (!ParseListenAddress(listen, &address, &port))
        throw std::runtime_error("--http takes ADDRESS:PORT, not \"" + std::string(listen) + "\"");
    if (!IsLoopback(address))
        std::cerr << "tavrin-sim: warning: the inbox on " << address
                  << " can be read from other machines\n";
    auto inbox = std::make_unique<InboxServer>(simulator, address, port);
    inbox->Start();
    // Only a simulator without a store gets a temporary folder. A store that was already set is
    // not adopted, so it is still there after the inbox ends.
    if (simulator.Store().empty()) {
        const char* tmp = std::getenv("TMPDIR");
        // An unset or empty TMPDIR falls back to /tmp. The name must end in the six X characters,
        // which mkdtemp overwrites in place, so `folder` then holds the real path.
        std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavrin-sim-inbox.XXXXXX";
        if (!::mkdtemp(folder.data()))
            throw std::runtime_error("no temporary folder for the received proofs: " + folder);
        simulator.SetStore(folder);
        inbox->AdoptFolder(folder);
        std::cout << "inbox store " << folder << " (removed at the end)\n";
    }
    std::cout << "inbox " << inbox->Url() << "\n";
    return inbox;
}

std::string InboxServer::Url() const {
    return "http://" + m_address + ":" + std::to_string(m_port) + "/";
}

}  // namespace sim::inbox
