import 'package:flutter/material.dart';
import 'package:go_router/go_router.dart';

// The app's routes. Add a GoRoute per screen; features live under
// lib/features/<feature_name>/ (see feature.md).
class AppRouter {
  static GoRouter build() {
    return GoRouter(
      initialLocation: '/app',
      routes: [
        GoRoute(
          path: '/app',
          builder: (context, state) => const HomeScreen(),
        ),
      ],
    );
  }
}

class HomeScreen extends StatelessWidget {
  const HomeScreen({super.key});

  @override
  Widget build(BuildContext context) {
    return Scaffold(
      appBar: AppBar(title: const Text('Home')),
      body: const Center(child: Text('Welcome')),
    );
  }
}
