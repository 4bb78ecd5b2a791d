import 'package:flutter/material.dart';
import 'package:provider/provider.dart';

import '../auth_controller.dart';
import '../mock_auth_repository.dart';

class VerifyEmailScreen extends StatefulWidget {
  const VerifyEmailScreen({super.key});

  @override
  State<VerifyEmailScreen> createState() => _VerifyEmailScreenState();
}

class _VerifyEmailScreenState extends State<VerifyEmailScreen> {
  bool _sent = false;

  Future<void> _resend() async {
    final auth = context.read<AuthController>();
    await auth.requestEmailVerification();
    if (!mounted) return;
    if (auth.errorMessage == null) {
      setState(() => _sent = true);
      ScaffoldMessenger.of(context).showSnackBar(
        const SnackBar(content: Text('Verification e-mail sent')),
      );
    }
  }

  Future<void> _refresh() async {
    await context.read<AuthController>().refreshUser();
  }

  Future<void> _simulateVerification(MockAuthRepository mock) async {
    await mock.markEmailVerified();
    if (!mounted) return;
    await context.read<AuthController>().refreshUser();
  }

  @override
  Widget build(BuildContext context) {
    final auth = context.watch<AuthController>();
    // Present only while the app runs against the mock repository.
    final mock = context.watch<MockAuthRepository?>();
    final theme = Theme.of(context);
    final email = auth.user?.email ?? 'your e-mail address';

    return Scaffold(
      appBar: AppBar(
        title: const Text('Verify Email'),
        actions: [
          IconButton(
            tooltip: 'Sign Out',
            icon: const Icon(Icons.logout),
            onPressed: auth.isBusy ? null : () => auth.logout(),
          ),
        ],
      ),
      body: SafeArea(
        child: Center(
          child: SingleChildScrollView(
            padding: const EdgeInsets.all(24),
            child: ConstrainedBox(
              constraints: const BoxConstraints(maxWidth: 420),
              child: Column(
                crossAxisAlignment: CrossAxisAlignment.stretch,
                children: [
                  Icon(Icons.mark_email_unread_outlined,
                      size: 64, color: theme.colorScheme.primary),
                  const SizedBox(height: 16),
                  Text('Check your inbox',
                      style: theme.textTheme.headlineSmall, textAlign: TextAlign.center),
                  const SizedBox(height: 8),
                  Text(
                    'We sent a verification link to $email. Open it, then tap Refresh.',
                    style: theme.textTheme.bodyMedium,
                    textAlign: TextAlign.center,
                  ),
                  if (auth.errorMessage != null) ...[
                    const SizedBox(height: 16),
                    Text(auth.errorMessage!,
                        style: TextStyle(color: theme.colorScheme.error),
                        textAlign: TextAlign.center),
                  ],
                  const SizedBox(height: 24),
                  FilledButton.icon(
                    onPressed: auth.isBusy ? null : _refresh,
                    icon: const Icon(Icons.refresh),
                    label: const Text('Refresh'),
                  ),
                  const SizedBox(height: 12),
                  OutlinedButton.icon(
                    onPressed: auth.isBusy ? null : _resend,
                    icon: const Icon(Icons.send_outlined),
                    label: Text(_sent ? 'Resend Email Again' : 'Resend Email'),
                  ),
                  if (mock != null) ...[
                    const SizedBox(height: 24),
                    const Divider(),
                    const SizedBox(height: 12),
                    TextButton.icon(
                      onPressed: auth.isBusy ? null : () => _simulateVerification(mock),
                      icon: const Icon(Icons.verified_outlined),
                      label: const Text('Simulate Verification (Mock)'),
                    ),
                  ],
                  if (auth.isBusy) ...[
                    const SizedBox(height: 16),
                    const Center(child: CircularProgressIndicator()),
                  ],
                ],
              ),
            ),
          ),
        ),
      ),
    );
  }
}
