import 'dart:convert';

import 'package:http/http.dart' as http;
import 'package:{{packageName}}/core/services/WebService.dart';

/// The requests of one model type. Each method only builds a Resource;
/// WebService.send runs it.
abstract class ModelAPI<T> {
  Resource<bool> delete(String id);
  Resource<T> fetch(String id);
  Resource<List<T>> list();
  Resource<T> post(T model);
  Resource<T> update(T model);
}

/// A failed answer of the server.
class APIError implements Exception {
  APIError(this.message, {this.response, this.details});

  final String message;
  final http.Response? response;
  final Object? details;

  int? get statusCode => response?.statusCode;
  String? get body => response?.body;

  /// The server's "reason" or "message" when the body carries one, else the
  /// body itself, else the fallback message.
  factory APIError.fromResponse(http.Response response,
      {String fallbackMessage = 'Something went wrong'}) {
    String message = fallbackMessage;
    Object? details;
    try {
      final decoded = jsonDecode(response.body);
      if (decoded is Map<String, dynamic>) {
        message = (decoded['reason'] ?? decoded['message'] ?? fallbackMessage)
            .toString();
        details = decoded;
      }
    } catch (_) {
      if (response.body.isNotEmpty) message = response.body;
    }
    return APIError(message, response: response, details: details);
  }

  @override
  String toString() => 'APIError(${statusCode ?? '-'}): $message';
}
