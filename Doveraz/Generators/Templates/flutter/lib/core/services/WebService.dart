import 'dart:async';
import 'dart:convert';
import 'dart:io';
import 'dart:typed_data';

import 'package:http/http.dart' as http;

import 'ModelAPI.dart';
import 'SecureStorageService.dart';

/// While true, every request answers with its resource's mockResponse and
/// never touches the network.
const bool mockDataMode = true;

enum HTTPMethod { delete, get, put, post }

/// One request and how to read its answer.
class Resource<T> {
  Resource({
    required this.url,
    required this.parse,
    this.method = HTTPMethod.get,
    this.body,
    this.headers,
    this.mockResponse,
  });

  final Object? body;
  final Map<String, String>? headers;
  final HTTPMethod method;
  final T? mockResponse;
  final T Function(http.Response response) parse;
  final Uri url;
}

class WebService {
  static const Duration timeout = Duration(seconds: 20);

  static const Map<String, String> defaultHeaders = {
    'Content-Type': 'application/json',
    'Accept': 'application/json',
  };

  // ---- header builders ----

  static Map<String, String> basicAuthHeaders(String username, String password) {
    final credentials =
        base64Encode(utf8.encode('${username.toLowerCase()}:$password'));
    return {...defaultHeaders, 'Authorization': 'Basic $credentials'};
  }

  static Map<String, String> accessTokenHeaders(String accessToken) {
    return {...defaultHeaders, 'Authorization': 'Bearer $accessToken'};
  }

  static Future<Map<String, String>> accessTokenProviderHeaders(
      Future<String?> Function() accessTokenProvider) async {
    final token = await accessTokenProvider();
    if (token == null || token.isEmpty) return {...defaultHeaders};
    return accessTokenHeaders(token);
  }

  static Map<String, String> userIdHeaders(String userId) {
    return {...defaultHeaders, 'X-User-Id': userId};
  }

  static Future<Map<String, String>> bearerTokenHeaders() async {
    final token = await SecureStorageService.getToken();
    if (token == null || token.isEmpty) return {...defaultHeaders};
    return accessTokenHeaders(token);
  }

  // ---- sending ----

  /// Sends the resource's request (or answers with its mock while
  /// mockDataMode is on). A request that takes longer than [timeout] ends
  /// as a synthetic 408 response.
  static Future<T> send<T>(Resource<T> resource) async {
    if (mockDataMode && resource.mockResponse != null) {
      return resource.mockResponse as T;
    }

    final headers = resource.headers ?? await bearerTokenHeaders();
    final body = resource.body == null
        ? null
        : (resource.body is String ? resource.body as String : jsonEncode(resource.body));

    http.Response response;
    try {
      switch (resource.method) {
        case HTTPMethod.delete:
          response = await http
              .delete(resource.url, headers: headers, body: body)
              .timeout(timeout);
          break;
        case HTTPMethod.get:
          response = await http.get(resource.url, headers: headers).timeout(timeout);
          break;
        case HTTPMethod.put:
          response = await http
              .put(resource.url, headers: headers, body: body)
              .timeout(timeout);
          break;
        case HTTPMethod.post:
          response = await http
              .post(resource.url, headers: headers, body: body)
              .timeout(timeout);
          break;
      }
    } on TimeoutException {
      response = http.Response('Request timed out', 408, reasonPhrase: 'Request Timeout');
    }
    return respond(resource, response);
  }

  /// A 200 is parsed into the resource's value; anything else is an APIError.
  static T respond<T>(Resource<T> resource, http.Response response) {
    if (response.statusCode == 200) {
      return resource.parse(response);
    }
    throw APIError.fromResponse(response);
  }

  // ---- uploads ----

  static Future<http.Response> uploadFile(Uri url, String filePath,
      {Map<String, String>? headers, String contentType = 'application/octet-stream'}) async {
    final bytes = await File(filePath).readAsBytes();
    return uploadBytes(url, bytes, headers: headers, contentType: contentType);
  }

  static Future<http.Response> uploadBytes(Uri url, Uint8List bytes,
      {Map<String, String>? headers, String contentType = 'application/octet-stream'}) async {
    final base = headers ?? await bearerTokenHeaders();
    final uploadHeaders = {...base, 'Content-Type': contentType};
    try {
      final response =
          await http.put(url, headers: uploadHeaders, body: bytes).timeout(timeout);
      if (response.statusCode < 200 || response.statusCode >= 300) {
        throw APIError.fromResponse(response, fallbackMessage: 'Upload failed');
      }
      return response;
    } on TimeoutException {
      return http.Response('Request timed out', 408, reasonPhrase: 'Request Timeout');
    }
  }
}
