import 'package:flutter/material.dart';
import 'package:http/http.dart' as http;

class Errors {
  /// An alert titled with the status code, the reason phrase as its text.
  static Future<void> showViewAlertForResponse(
      BuildContext context, http.Response response) {
    return showDialog<void>(
      context: context,
      builder: (context) => AlertDialog(
        title: Text('${response.statusCode}'),
        content: Text(response.reasonPhrase ?? ''),
        actions: [
          TextButton(
            onPressed: () => Navigator.of(context).pop(),
            child: const Text('OK'),
          ),
        ],
      ),
    );
  }
}
