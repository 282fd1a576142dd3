/*
 * Holds the command's long usage text as a single string constant and hands out a view of it.
 * Nothing is computed, and no value is taken from the code that parses or applies these settings.
 * The names, defaults and limits in the text are therefore copies that must be kept in step by
 * hand. For example, the delayMs of 1000, length of 104857601, skip of 0 and count of -1 in the
 * fault section repeat the initialisers of Fault and FaultRule, and the kind names repeat the
 * table behind ParseFaultKind.
 */
#include "HelpText.h"

namespace sim {

// The view points at a string literal, which lives as long as the program, so callers may keep it
// without copying. The literal is raw: quotes need no escape, a backslash would print as itself,
// and line breaks and indents come out as typed, including the newline right after the opening
// parenthesis. A closing parenthesis directly followed by a double quote would end the text early,
// so new wording must avoid that pair. The port rule can be checked against the lab in the text:
// 30208 + 2n gives 30210 for n = 1, with 30211 as the UI port, as "Halftone" has.
std::string_view HelpText() {
    return R"(
tavrin-sim simulates proofing controllers and their proofers on this machine: it answers
discovery (UDP 30213 group 235.100.100.100, UDP 30214), serves each controller's CSD port
and each proofer's DFE and UI ports, and can misbehave on purpose (fault rules).

Without --config it runs the BUILT-IN LAB (--print-lab prints it as a configuration file):
  controller "Sim Lab 17"  127.0.0.1, CSD port 30202, protocol 17, with a proofer table:
      proofer "Contone"  (family Tollmere) DFE 30208, UI 30209
      proofer "Halftone" (family Corvane)  DFE 30210, UI 30211
      phantom proofer "Harbour Site/Remote Contone" (listed by its CSD service)
  controller "Sim Lab 16"  127.0.0.2, no CSD service, no proofer table: the controller is
      its own protocol-16 proofer, DFE 30208, UI 30209
Each controller serves on its own address; loopback addresses keep the lab on this machine.

CONFIGURATION FILE (XML):
  <Simulator log="false" store="DIR">
    <Controller name="Friendly name" mac="02-00-5E-10-00-01" address="127.0.0.1"
                csdPort="30202" seq="1" table="true" announce="true" announceTtl="1">
      <Proofer name="Raw name" protocol="17" dfePort="30208" uiPort="30209"
               family="Tollmere" product="Tollmere 24" acceptsNewerIdentifier="true"
               maxProofs="4" acceptsDataOnProtocolPort="false" printMs="3000">
        <MediaConfigurations>
          <MediaConfiguration guid="{...}" friendlyName="" ink="" media="" screening=""
              isCalibrated="true" isCertified="false" resWidth="720" resHeight="720"
              resUnits="dpi" resFastScanIsWidth="true" dcpType="Certified" resolution="720X720"/>
        </MediaConfigurations>
        <ICCProfiles>
          <ICCProfile profileId="{...}" description="" mediaName="" mediaConfigurationGuid="{...}"
              usageComment="" profileClass="output"/>
        </ICCProfiles>
        <Layouts defaultLayout="{...}">
          <Layout guid="{...}" name="" cellWidth="11" cellHeight="17" cellUnits="in"
              allowTiling="false" allowOffset="true" allowImpositions="false"
              isCertifiable="true" requiresProfileInfo="false"/>
        </Layouts>
        <Proof guid="{...}" status="printing" progress="40"/>
        <Fault exchange="capabilities" kind="delay" delayMs="3000" skip="0" count="1"/>
      </Proofer>
      <Phantom name="Site/Proofer" family="" product=""> sections and <Fault> as above </Phantom>
      <Fault exchange="versionCheck" kind="error"/>
    </Controller>
  </Simulator>
  Controller: name (friendly name, at most 64 bytes), mac (the controller key, at most 20
    bytes; default 02-00-5E-00-00-nn), address (dotted IPv4, default 127.0.0.1; 0.0.0.0 =
    every address), csdPort (default 30202; 0 = no CSD service; "auto" = chosen by the
    system), seq (Seq#, 0-255, default 1), table (false: the controller is its one proofer,
    named by the friendly name), announce (multicast "2222" at start and after each change),
    announceTtl (multicast time-to-live of announcements, default 1).
  Proofer: name (at most 32 bytes; ignored without a table), protocol (16 or 17), dfePort
    and uiPort (default 30208 + 2n and one more for the n-th proofer, from 0; 0 = not
    served, "auto" = chosen by the system), family and product (sent in the protocol-17
    "Proofer" element), acceptsNewerIdentifier (false: requests that carry the newer
    protocol-17 identifier are answered without "protocolVersion"), maxProofs (proofs
    received at once; one more is answered busy), acceptsDataOnProtocolPort (data as
    "PRFD" messages), printMs (from "downloaded" to "printed" after a completion).
  Simulator store: keep received proofs below this folder (as --store).
  Capability sections are sent as written, in protocol-17 form or, for protocol 16, as the
    Workflow document (PCT DCPType from dcpType, else "Calibrated"/"Baseline" from
    isCalibrated; ColorKey resolution from resolution, else resWidth "X" resHeight;
    Layout becomes SheetTemplate). A section left out is not sent; an empty one is sent
    empty. Attributes left out are not sent (clients then skip the entry).
  Proof: a row of the proof status table answered to "PRFS" (unknown proofs: notFound, 0).
  ScreenTiles set="cluster|bayer" depth="8|16" size="16" phases="x,y x,y x,y x,y" and
    ColorTable link="identity|curves|gcr|profiles" gamma="C M Y K" gcr="0.5" source="icc"
    target="icc" intent="perceptual" guid="{...}": what a protocol-16 proofer's UI service
    sends (README.md); --write-components DIR writes them to files.

FAULT RULES: <Fault exchange="..." kind="..." delayMs="1000" bytes="7" length="104857601"
    key="0" type="PRFS" body="..." skip="0" count="-1"/> under a controller, proofer or
    phantom proofer. The first `skip`
    matching exchanges pass, then `count` (-1: all) are spoiled. Proofer and phantom rules
    come before their controller's.
  exchanges: discovery, unicastDiscovery, announcement (UDP: kinds noAnswer, delay,
    malformed = a 100-byte datagram); versionCheck, listPhantomProofers,
    getProoferCapabilities, capabilities ("PCAP"), status ("PRFS"), push (capability pushes),
    proofRequest ("PRF "), data (a proof's data), proofComplete ("PRFC"), screenTiles and
    colorTable (the UI service's "XREQ" of protocol-16 proofers), any (every TCP exchange
    but data).
  kinds: noAnswer, delay (delayMs), error (error document), busy (error document with
    error number 34), reply (the rule's body instead of the answer's), malformed (body not
    well-formed), doctype (body with a DOCTYPE), wrongKey (nKey `key`, default the
    complement), wrongType (type `type`, default "XBAD"), late (the answer leaves after the
    next one), close (connection closed), splitHeader (header bytes one by one),
    partialHeader (the first `bytes` header bytes, then silence), partialBody (the header
    and `bytes` body bytes, then silence), cut (the first `bytes` bytes, then the connection
    closes), hugeLength (length field `length`, then silence).
  A body to send: the attribute body="text", or one child element (its XML).
  proofRequest also: wrongRoot, noProof, extraFile, missingFile, badDataPort (dataPort is
    `text`), dataPortNotListening. data only, after `packets` packets: abort ("ProofData"
    naming the proof), closeData, pauseReading (delayMs), stopReading. proofComplete also:
    failure (failureReason `text`), wrongGuid, noSuccess. colorTable also: statusNotOk,
    badSize (DataSize `text`, default one more than Data holds), badBase64. screenTiles
    also: badTiles (the screen of plane 3 left out).

PROOFS (protocol 17): "PRF " is checked element by element and answered with a GUID, a
  data port listening for this proof and a number per file; data comes in packets of the
  packet size (16-byte header "IPRF"/"QUIT", flags, file number, payload length) on the
  data port or as "PRFD", or in raw blocks for a pre-built request; each file is decoded
  strictly; "PRFC" is answered once the data is drained; then the status runs downloaded,
  processing, placedOnSheet, printing 0..100, printed within printMs.
PROOFS (protocol 16): "PRF " with the older document (one file, "image.iprf") is checked
  element by element and answered as for protocol 17; the data comes the same way and the
  proof is complete once the last packet is in (no "PRFC"). The UI port ("USER") answers
  "XREQ" requests for the screen tiles and the colour table under UiUpdate/Server, made from
  <ScreenTiles> and <ColorTable>.
STORE (--store DIR): DIR/<controller>/<proofer>/<GUID>/ holds request1.xml ...,
  response.xml, image<i>.iprf as received, image<i>.tif decoded (protocol 16: image.iprf
  and one 1-bit TIFF per plane, image.C.tif ... image.K.tif), preview.png,
  completion.xml, completion-response.xml and summary.txt.

CONTROL CHANNEL (standard input): one command per line, each one XML element; the reply
  is any output lines, then "ok" or "error: reason". End of input leaves the simulator
  running; SIGINT or SIGTERM stop it.
  <List/>                                      controllers, addresses, ports, Seq#
  <Announce controller="C"/>                   multicast the record once ("2222")
  <SetSeq controller="C" seq="7"/>             set Seq# (and announce)
  <SetAddress controller="C" address="127.0.0.3"/>   move the controller (Seq# + 1)
  <AddProofer controller="C"><Proofer name="P" dfePort="auto" uiPort="auto" .../></AddProofer>
  <RemoveProofer controller="C" proofer="P"/>
  <AddPhantom controller="C"><Phantom name="Site/P" .../></AddPhantom>
  <RemovePhantom controller="C" name="Site/P"/>
  <SetCapabilities controller="C" proofer="P" [phantom="true"] [family product]>sections
      </SetCapabilities>                       replace the sections given, then push them
  <SetProofState controller="C" proofer="P" guid="{...}" status="printed" progress="100"/>
  <SetProofer controller="C" proofer="P" acceptsNewerIdentifier="false"/>
  <AddFault controller="C" [proofer="P" [phantom="true"]] exchange="status" kind="close"/>
      (a body as one child element: <AddFault ... kind="reply"><R/></AddFault>)
  <Disconnect controller="C" [proofer="P"]/>   close the open connections of the CSD
                                               service (or the proofer's ports)
  <SetMirror controller="C" [proofer="P"] [on="false"]/>   every message goes back as it
                                               came, unchecked ("any" rules still apply)
  <Proofs [controller="C"] [proofer="P"]/>    the received proofs and their outcomes
  <ClearFaults/>   <Violations/>   <ClearViolations/>   <Quit/>
  Changes to the proofer table or the phantom list bump Seq# (255 wraps to 1).

CHECKS: every request is checked against what a client sends (element and attribute
  names, registry-form GUIDs, header fields, "QUIT" with "COOK" and nothing after it, the
  "XFIL" file block; for proofs also every packet, every IPRF file and the completion); a
  violating request is recorded (<Violations/>) and answered with an error document.
)";
}

}  // namespace sim
