/*
 * Renders a snapshot in two forms: JSON values built with nlohmann::json, and whole HTML pages
 * returned as strings. The JSON builders nest, with InboxJson calling the list builders and
 * ProofsJson calling ProofJson for each proof. The page builders join finished sections of markup
 * and hand them to Page, which adds the head, the style sheet and, on the inbox page, the script.
 * Cell and HtmlEscape turn raw text into markup as it is put in, so finished sections are joined
 * without escaping. The proof table's class names and ProofJson's keys have to match what the
 * script looks up.
 */
#include "InboxViews.h"

#include "PrettyXml.h"

namespace sim::inbox {
namespace {

using nlohmann::json;

// The look of every page: one style sheet, no outside resources.
constexpr const char* kStyle = R"(
body { font-family: sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.4em; margin-bottom: 0.2em; }
h2 { font-size: 1.1em; margin-top: 1.6em; border-bottom: 1px solid #ccc; }
table { border-collapse: collapse; }
th, td { padding: 0.25em 0.7em; border-bottom: 1px solid #e4e4e4; text-align: left;
         vertical-align: top; }
th { background: #f3f3f3; }
td.num { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
td code { white-space: nowrap; font-size: 0.85em; }
code, pre { font-family: monospace; }
pre { background: #f7f7f7; padding: 0.8em; overflow-x: auto; }
.state { font-weight: bold; }
.state-printed, .outcome-complete { color: #1a7f37; }
.outcome-abandoned, .outcome-aborted, .outcome-failed, .outcome-broken { color: #b42318; }
.bar { display: inline-block; width: 6em; height: 0.7em; background: #e4e4e4; }
.bar span { display: block; height: 100%; background: #2f81f7; }
.bad { color: #b42318; }
.muted { color: #777; }
img.preview { border: 1px solid #ccc; max-width: 512px; image-rendering: pixelated; }
img.thumb { border: 1px solid #ccc; max-height: 48px; }
)";

// Keeps the states of the proof table current; a new proof reloads the page.
constexpr const char* kScript = R"(
const known = new Set([...document.querySelectorAll('tr[data-guid]')].map(r => r.dataset.guid));
async function refresh() {
  try {
    const proofs = await (await fetch('/api/proofs')).json();
    if (proofs.some(p => !known.has(p.key))) { location.reload(); return; }
    for (const p of proofs) {
      const row = document.querySelector(`tr[data-guid="${p.key}"]`);
      if (!row) continue;
      const state = row.querySelector('.state');
      state.textContent = p.status || '';
      state.className = 'state state-' + (p.status || 'none');
      row.querySelector('.bar span').style.width = p.progress + '%';
      row.querySelector('.progress').textContent = p.progress + '%';
      const outcome = row.querySelector('.outcome');
      outcome.textContent = p.outcome;
      outcome.className = 'outcome outcome-' + p.outcome;
    }
  } catch (e) {}
  setTimeout(refresh, 1000);
}
setTimeout(refresh, 1000);
)";

// The title is escaped here but the body goes in as it is, so callers escape what they put into
// the body and pass the title raw. The script comes after the body because it collects the known
// GUIDs as soon as it runs, and the table rows must exist by then.
std::string Page(const std::string& title, const std::string& body, bool script) {
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" +
           HtmlEscape(title) + "</title><style>" + kStyle + "</style></head><body>\n" + body +
           (script ? std::string("<script>") + kScript + "</script>\n" : std::string()) +
           "</body></html>\n";
}

// Takes raw text and escapes it; text that is already escaped would show its entities to the
// reader. The class is written unescaped and is meant for literals such as "num bad". A null class
// leaves the attribute out.
std::string Cell(const std::string& text, const char* cls = nullptr) {
    return cls ? "<td class=\"" + std::string(cls) + "\">" + HtmlEscape(text) + "</td>"
               : "<td>" + HtmlEscape(text) + "</td>";
}

// Moves to the next unit only from ten of it upwards and rounds down, so a shortened size keeps at
// least two digits: 10239 gives "10239 B", 10240 gives "10 KiB", 10485759 gives "10239 KiB" and
// 10485760 gives "10 MiB".
std::string Bytes(uint64_t bytes) {
    if (bytes < 10 * 1024)
        return std::to_string(bytes) + " B";
    if (bytes < 10 * 1024 * 1024)
        return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes / (1024 * 1024)) + " MiB";
}

// Built from the key, not from the GUID as received: "{ab-1}" gives "/proofs/AB-1". The table, the
// JSON and the proof page all take their links from here, so they agree on the path.
std::string ProofLink(const ProofRow& proof) {
    return "/proofs/" + GuidKey(proof.received.guid);
}

std::string ControllersSection(const Snapshot& snapshot) {
    std::string html =
        "<h2>Controllers and proofers</h2>\n<table id=\"controllers\"><tr><th>Controller</th>"
        "<th>Address</th><th>CSD port</th><th>Seq#</th><th>Proofers (DFE / UI port)</th>"
        "<th>Phantom proofers</th></tr>\n";
    for (const ControllerRow& controller : snapshot.controllers) {
        std::string proofers;
        // The names are escaped one by one and the tags around them are not, so the finished
        // string goes into its td directly. Cell would escape it again and show the tags as text.
        for (const ProoferRow& proofer : controller.proofers)
            proofers += HtmlEscape(proofer.name) + " <span class=\"muted\">(" +
                        std::to_string(proofer.dfePort) + " / " + std::to_string(proofer.uiPort) +
                        ")</span><br>";
        std::string phantoms;
        for (const std::string& phantom : controller.phantoms)
            phantoms += HtmlEscape(phantom) + "<br>";
        // A CSD port of 0 is shown as "none" here, while ControllersJson passes the 0 on as a
        // number.
        html += "<tr>" + Cell(controller.name) + Cell(controller.address) +
                Cell(controller.csdPort ? std::to_string(controller.csdPort) : "none", "num") +
                Cell(std::to_string(controller.seq), "num") + "<td>" + proofers + "</td><td>" +
                phantoms + "</td></tr>\n";
    }
    return html + "</table>\n";
}

std::string ProofsSection(const Snapshot& snapshot) {
    std::string html = "<h2>Received proofs</h2>\n";
    // With no table there are no rows for the script to collect, so its set of known GUIDs is
    // empty and the first proof to arrive reloads the page, which then has the table.
    if (snapshot.proofs.empty())
        return html + "<p class=\"muted\" id=\"no-proofs\">No proof received yet.</p>\n";
    html +=
        "<table id=\"proofs\"><tr><th>Proof</th><th>Proofer</th><th>State</th><th>Progress</th>"
        "<th>Outcome</th><th>Size</th><th>Files</th><th>Packets</th><th>Violations</th>"
        "<th>Preview</th></tr>\n";
    for (const ProofRow& proof : snapshot.proofs) {
        // The script compares this key with the "key" that ProofJson writes, so both have to come
        // from GuidKey. If they differed, the proof would look new at each poll and the page would
        // keep reloading.
        const std::string key = GuidKey(proof.received.guid);
        const std::string link = ProofLink(proof);
        // The script finds the cells to update by the classes state, bar, progress and outcome.
        // Were one missing, the lookup would give null, the error would be swallowed by the
        // script's catch, and the rest of the table would stay stale without a message. An empty
        // status gets the class state-none, the same fallback the script uses.
        html +=
            "<tr data-guid=\"" + HtmlEscape(key) + "\"><td><a href=\"" + link + "\"><code>" +
            HtmlEscape(proof.received.guid) + "</code></a></td>" +
            Cell(proof.received.controller + "/" + proof.received.proofer) +
            "<td class=\"state state-" + HtmlEscape(proof.status.empty() ? "none" : proof.status) +
            "\">" + HtmlEscape(proof.status) +
            "</td><td><span class=\"bar\"><span style=\"width:" + std::to_string(proof.progress) +
            "%\"></span></span> <span class=\"progress\">" + std::to_string(proof.progress) +
            "%</span></td><td class=\"outcome outcome-" +
            HtmlEscape(OutcomeName(proof.received.outcome)) + "\">" +
            HtmlEscape(OutcomeName(proof.received.outcome)) + "</td>" +
            Cell(Bytes(proof.received.bytes), "num") +
            Cell(std::to_string(proof.received.files.size()), "num") +
            Cell(std::to_string(proof.received.packets), "num") +
            Cell(std::to_string(proof.received.violations.size()),
                 proof.received.violations.empty() ? "num" : "num bad") +
            "<td>" +
            (proof.received.directory.empty()
                 ? std::string("<span class=\"muted\">not kept</span>")
                 : "<a href=\"" + link + "\"><img class=\"thumb\" alt=\"preview\" src=\"" + link +
                       "/preview.png\"></a>") +
            "</td></tr>\n";
    }
    return html + "</table>\n";
}

std::string ViolationsSection(const std::vector<Violation>& violations) {
    std::string html = "<h2>Violations</h2>\n";
    if (violations.empty())
        return html +
               "<p class=\"muted\">None: every request so far was as a client sends it.</p>\n";
    html += "<table id=\"violations\"><tr><th>Where</th><th>Exchange</th><th>What</th></tr>\n";
    for (const Violation& violation : violations)
        html += "<tr>" + Cell(violation.where) + Cell(violation.exchange) +
                Cell(violation.text, "bad") + "</tr>\n";
    return html + "</table>\n";
}

}  // namespace

// Shares EscapeMarkup with the XML printer, so pages and XML escape the same five characters.
// Apply it once to each piece of raw text, before that text is joined with tags.
std::string HtmlEscape(const std::string& text) {
    return EscapeMarkup(text);
}

json ControllersJson(const Snapshot& snapshot) {
    // Starting from an explicit array makes an empty snapshot come out as [], where a default json
    // value would be null. The other lists in the JSON start the same way.
    json controllers = json::array();
    for (const ControllerRow& controller : snapshot.controllers) {
        json proofers = json::array();
        // nlohmann::json reads a braced list of pairs that each start with a string as an object,
        // so this adds one object for each proofer.
        for (const ProoferRow& proofer : controller.proofers)
            proofers.push_back(
                {{"name", proofer.name}, {"dfePort", proofer.dfePort}, {"uiPort", proofer.uiPort}});
        controllers.push_back({{"name", controller.name},
                               {"address", controller.address},
                               {"csdPort", controller.csdPort},
                               {"seq", controller.seq},
                               {"proofers", proofers},
                               {"phantoms", controller.phantoms}});
    }
    return controllers;
}

// The inbox page's script reads key, status, progress and outcome from this object; renaming one
// of them means changing the script as well. The GUID is given twice, as received in "guid" and
// normalised in "key".
json ProofJson(const ProofRow& proof) {
    json files = json::array();
    for (const ReceivedFile& file : proof.received.files)
        files.push_back({{"name", file.name},
                         {"number", file.number},
                         {"bytes", file.bytes},
                         {"complete", file.complete},
                         {"width", file.width},
                         {"height", file.height},
                         {"planes", file.planes},
                         {"bitsPerSample", file.bitsPerSample},
                         {"rows", file.rows}});
    const std::string link = ProofLink(proof);
    // The preview is null for a proof without a directory, the same test by which the table shows
    // "not kept". Both branches are wrapped in json because null and a string have no common type
    // for the conditional operator.
    return {{"guid", proof.received.guid},
            {"key", GuidKey(proof.received.guid)},
            {"controller", proof.received.controller},
            {"proofer", proof.received.proofer},
            {"outcome", OutcomeName(proof.received.outcome)},
            {"status", proof.status},
            {"progress", proof.progress},
            {"mode", proof.received.mode},
            {"packetSize", proof.received.packetSize},
            {"bytes", proof.received.bytes},
            {"packets", proof.received.packets},
            {"requests", proof.received.requests},
            {"separations", proof.received.separations},
            {"files", files},
            {"violations", proof.received.violations},
            {"page", link},
            {"preview",
             proof.received.directory.empty() ? json(nullptr) : json(link + "/preview.png")}};
}

// Keeps the snapshot's order, which is the order the proofs were received in.
json ProofsJson(const Snapshot& snapshot) {
    json proofs = json::array();
    for (const ProofRow& proof : snapshot.proofs)
        proofs.push_back(ProofJson(proof));
    return proofs;
}

json ViolationsJson(const Snapshot& snapshot) {
    json violations = json::array();
    for (const Violation& violation : snapshot.violations)
        violations.push_back({{"where", violation.where},
                              {"exchange", violation.exchange},
                              {"text", violation.text}});
    return violations;
}

// Uses the same builders as the single lists, so each part has the same shape as the list alone,
// and all three parts describe one snapshot.
json InboxJson(const Snapshot& snapshot) {
    return {{"controllers", ControllersJson(snapshot)},
            {"proofs", ProofsJson(snapshot)},
            {"violations", ViolationsJson(snapshot)}};
}

// The sections arrive as finished markup and are joined as they are. Proofs come first, ahead of
// the controllers and the simulator's violations.
std::string IndexPage(const Snapshot& snapshot) {
    const std::string body =
        "<h1>tavrin-sim: proof inbox</h1>\n<p class=\"muted\">What the simulated proofers "
        "received. Read-only; the same as JSON: <a href=\"/api/inbox\">/api/inbox</a>, "
        "<a href=\"/api/controllers\">/api/controllers</a>, <a "
        "href=\"/api/proofs\">/api/proofs</a>, <a href=\"/api/violations\">/api/violations</a>."
        "</p>\n" +
        ProofsSection(snapshot) + ControllersSection(snapshot) +
        ViolationsSection(snapshot.violations);
    // The script is switched on here only, as this is the page with the table rows it updates.
    return Page("tavrin-sim proof inbox", body, true);
}

// The documents are shown in the order given. Whether a preview exists is for the caller to say;
// the proof's directory is not looked at for it. Without the script the page shows the state at
// the time it was built.
std::string ProofPage(const ProofRow& proof, const std::vector<RequestDocument>& documents,
                      bool hasPreview) {
    std::string body = "<p><a href=\"/\">&larr; inbox</a></p>\n<h1>Proof <code>" +
                       HtmlEscape(proof.received.guid) + "</code></h1>\n<table id=\"summary\">";
    // Appends to body through the reference it captures, so the order of the calls below is the
    // order of the rows. Name and value are both escaped here and have to be passed raw.
    const auto row = [&](const std::string& name, const std::string& value) {
        body += "<tr><th>" + HtmlEscape(name) + "</th>" + Cell(value) + "</tr>";
    };
    row("Proofer", proof.received.controller + "/" + proof.received.proofer);
    // A proof without a status shows "-" and its progress is left out; "printed" at 100 shows
    // "printed (100%)".
    row("State",
        proof.status.empty() ? "-" : proof.status + " (" + std::to_string(proof.progress) + "%)");
    row("Outcome", OutcomeName(proof.received.outcome));
    row("Data", proof.received.mode + ", packets of " + std::to_string(proof.received.packetSize) +
                    " bytes");
    row("Size",
        Bytes(proof.received.bytes) + " in " + std::to_string(proof.received.packets) + " packets");
    row("Requests", std::to_string(proof.received.requests));
    row("Separations", std::to_string(proof.received.separations));
    row("Kept in", proof.received.directory.empty() ? "not kept" : proof.received.directory);
    body +=
        "</table>\n<h2>Files</h2>\n<table id=\"files\"><tr><th>Name</th><th>Number</th>"
        "<th>Bytes</th><th>Complete</th><th>Image</th><th>Rows</th></tr>\n";
    // Bytes are exact here, unlike the Size row above, which Bytes shortens. An image of 800 by
    // 600 with 4 planes of 8 bits reads "800 x 600, 4 planes, 8 bits".
    for (const ReceivedFile& file : proof.received.files)
        body += "<tr>" + Cell(file.name) + Cell(std::to_string(file.number), "num") +
                Cell(std::to_string(file.bytes), "num") + Cell(file.complete ? "yes" : "no") +
                Cell(std::to_string(file.width) + " x " + std::to_string(file.height) + ", " +
                     std::to_string(file.planes) + " planes, " +
                     std::to_string(file.bitsPerSample) + " bits") +
                Cell(std::to_string(file.rows), "num") + "</tr>\n";
    body += "</table>\n<h2>Violations</h2>\n";
    if (proof.received.violations.empty()) {
        body += "<p class=\"muted\">None.</p>\n";
    } else {
        body += "<ul id=\"proof-violations\">";
        for (const std::string& violation : proof.received.violations)
            body += "<li class=\"bad\">" + HtmlEscape(violation) + "</li>";
        body += "</ul>\n";
    }
    body += "<h2>Preview</h2>\n";
    body += hasPreview ? "<img class=\"preview\" alt=\"preview of the proof\" src=\"" +
                             ProofLink(proof) + "/preview.png\">\n"
                       : std::string("<p class=\"muted\">No preview.</p>\n");
    // The text is laid out first and escaped afterwards. The other way round there would be no
    // tags left to parse, and PrettyXml would hand the text back without any layout.
    for (const RequestDocument& document : documents)
        body += "<h2>" + HtmlEscape(document.name) + "</h2>\n<pre class=\"xml\">" +
                HtmlEscape(PrettyXml(document.text)) + "</pre>\n";
    // The GUID goes in raw because Page escapes the title.
    return Page("Proof " + proof.received.guid, body, false);
}

}  // namespace sim::inbox
