#pragma once

// The default routes of the test backend, one file per subsystem.
//
// To add yours: write routes/<Subsystem>Routes.cpp defining
// `void install<Subsystem>Routes(TestBackend &backend)` (register handlers with
// backend.setHandler / setReply; keep any server-side state in a shared_ptr the
// handlers capture), declare it below and call it from installDefaultRoutes()
// in Routes.cpp. Tests may override any of them with setReply or enqueueReply.

namespace doveraz::test {

class TestBackend;

void installDefaultRoutes(TestBackend &backend);

// GET /health: {"status":"ok"}, so scripts can see that the server is up.
void installHealthRoutes(TestBackend &backend);

// GET /users/me by bearer token, POST /users/logout, and the four passkey
// routes under /users/webauthn/ as a real relying party (AccountRoutes.h names
// the account and the relying party's switches).
// GET /users/me by bearer token, POST /users/logout, GET /llm/events (AccountRoutes.h
// names the account and scripts the usage events).
void installAccountRoutes(TestBackend &backend);

// POST projects (stored under a new id) and GET projects (the plain list).
void installProjectRoutes(TestBackend &backend);

// GET, POST projects/{projectId}/tickets and PUT, DELETE
// projects/{projectId}/tickets/{ticketId} over a ticket table per project
// (TicketRoutes.h seeds and reads it).
void installTicketRoutes(TestBackend &backend);

// GET /updates/feed.json: the software update feed.
void installUpdateRoutes(TestBackend &backend);

// POST /llm/summary, /llm/chat, /llm/chat/stream: an event stream echoing the
// last message; POST /llm/edit/stream: the files back under their file names
// plus "summary"; POST /v1/responses: a Responses API stream as the API sends
// it (see ResponsesScript in routes/LlmRoutes.h), echoing the last input
// message or, for a "model_list" format, a model list; 401 without a bearer
// key. A last input message containing one of the markers below changes the
// stream's end. Helpers for scripted streams: routes/LlmRoutes.h.
void installLlmRoutes(TestBackend &backend);
namespace responsesMarker {
inline constexpr const char *failed = "responses:failed";          // response.failed, code "server_error"
inline constexpr const char *incomplete = "responses:incomplete";  // response.incomplete, "max_output_tokens"
inline constexpr const char *errorEvent = "responses:error-event"; // an error event, "rate_limit_exceeded"
inline constexpr const char *doneMarker = "responses:done-marker"; // "data: [DONE]" after the last event
} // namespace responsesMarker

// The API's answer to a request without a bearer key (status 401, type
// "invalid_request_error"), on /v1/responses and /v1/embeddings alike.
inline constexpr const char *missingKeyMessage =
    "You didn't provide an API key. You need to provide your API key in an Authorization header using Bearer "
    "auth (i.e. Authorization: Bearer YOUR_KEY), or as the password field (with blank username) if you're "
    "accessing the API from your browser and are prompted for a username. You can obtain an API key from "
    "https://platform.openai.com/account/api-keys.";

// POST /v1/embeddings: the embeddings API. The vector of an "input" is its
// normalised hashed bag of words (letters and digits, lower-cased), as long as
// the request's "dimensions" (1536 without it), so texts that share words are
// near. An input containing one of the markers below gets that fault instead.
// Errors come as the API writes them ({"error":{message,type,param,code}});
// a request without a bearer key gets 401 with missingKeyMessage.
void installEmbeddingsRoutes(TestBackend &backend);
namespace embeddingFault {
inline constexpr const char *wrongDimension = "embedfault:wrong-dimension"; // half the length asked for
inline constexpr const char *serverError = "embedfault:http-500";           // status 500, serverErrorMessage
inline constexpr const char *emptyData = "embedfault:empty-data";           // 200 with "data": []
inline constexpr const char *slow = "embedfault:slow";                      // answers after 1.5 s
} // namespace embeddingFault
inline constexpr const char *serverErrorMessage = "The server had an error while processing your request. Sorry about that!";

} // namespace doveraz::test
