package TukDistFixture;

=head1 NAME

TukDistFixture - sample module distributions and .tuk archives for the dist tests

=head1 SYNOPSIS

    use TukDistFixture qw(write_pure_dist write_xs_dist write_zip quietly);
    my $dir = write_pure_dist("$scratch/pure");   # Foo-Bar 0.01, not built yet
    my ($out, $file) = quietly(sub { TUK::Dist::blib_to_tuk($dir) });

=head1 DESCRIPTION

Real distributions with an F<ExtUtils::MakeMaker> F<Makefile.PL>:

=over

=item C<write_pure_dist($dir)>

Foo::Bar 0.01: F<lib/Foo/Bar.pm> (C<Foo::Bar::greeting()> returns
"hello from Foo::Bar") and the script F<script/foo-bar>, both with manual
pages.

=item C<write_xs_dist($dir)>

Foo::XS 0.02: F<lib/Foo/XS.pm> loads, through XSLoader, F<XS.xs>, whose
C<Foo::XS::add($a, $b)> adds two integers in C.

=back

Both return C<$dir>. C<built_tuk($writer, $dir)> writes a distribution with
one of them into C<$dir>, builds it with C<TUK::Dist::blib_to_tuk> (output
captured) and returns the path of the .tuk file, which lies in C<$dir>.
C<write_zip($path, name => content, ...)> writes a zip
with the given members in that order. C<quietly($code)> runs C<$code> with
the process's standard output (file descriptor 1, so child processes too)
captured, and returns the output and C<$code>'s result.

=cut

use strict;
use warnings;
use Exporter 'import';
use Archive::Zip qw(:ERROR_CODES :CONSTANTS);
use File::Path ();
use File::Temp ();

our @EXPORT_OK = qw(write_pure_dist write_xs_dist built_tuk write_zip quietly);

sub _write_tree {
    my ($dir, %files) = @_;
    for my $rel (sort keys %files) {
        my $path = "$dir/$rel";
        (my $parent = $path) =~ s{/[^/]+\z}{};
        File::Path::mkpath($parent);
        open my $fh, '>', $path or die "write $path: $!";
        print {$fh} $files{$rel};
        close $fh or die "close $path: $!";
    }
    return $dir;
}

sub write_pure_dist {
    my ($dir) = @_;
    return _write_tree($dir,
        'Makefile.PL' => <<'PERL',
use ExtUtils::MakeMaker;
WriteMakefile(
    NAME         => 'Foo::Bar',
    VERSION_FROM => 'lib/Foo/Bar.pm',
    ABSTRACT     => 'a sample pure-Perl distribution',
    AUTHOR       => 'Sample Author <author@example.org>',
    LICENSE      => 'perl',
    EXE_FILES    => ['script/foo-bar'],
);
PERL
        'lib/Foo/Bar.pm' => <<'PERL',
package Foo::Bar;
use strict;
use warnings;
our $VERSION = '0.01';
sub greeting { return 'hello from Foo::Bar' }
1;
__END__

=head1 NAME

Foo::Bar - a sample pure-Perl module

=cut
PERL
        'script/foo-bar' => <<'PERL',
#!/usr/bin/perl
use strict;
use warnings;
use Foo::Bar;
print Foo::Bar::greeting(), "\n";
__END__

=head1 NAME

foo-bar - prints a greeting

=cut
PERL
    );
}

sub write_xs_dist {
    my ($dir) = @_;
    return _write_tree($dir,
        'Makefile.PL' => <<'PERL',
use ExtUtils::MakeMaker;
WriteMakefile(
    NAME         => 'Foo::XS',
    VERSION_FROM => 'lib/Foo/XS.pm',
    ABSTRACT     => 'a sample XS distribution',
    AUTHOR       => 'Sample Author <author@example.org>',
    LICENSE      => 'perl',
);
PERL
        'lib/Foo/XS.pm' => <<'PERL',
package Foo::XS;
use strict;
use warnings;
our $VERSION = '0.02';
require XSLoader;
XSLoader::load('Foo::XS', $VERSION);
1;
PERL
        'XS.xs' => <<'C',
#include "EXTERN.h"
#include "perl.h"
#include "XSUB.h"

MODULE = Foo::XS    PACKAGE = Foo::XS

PROTOTYPES: DISABLE

int
add(a, b)
    int a
    int b
  CODE:
    RETVAL = a + b;
  OUTPUT:
    RETVAL
C
    );
}

sub built_tuk {
    my ($writer, $dir) = @_;
    require TUK::Dist;
    require Cwd;
    $writer->($dir);
    my $home = Cwd::getcwd();
    chdir $dir or die "chdir $dir: $!";
    my ($out, $file) = eval { quietly(sub { TUK::Dist::blib_to_tuk(quiet => 1) }) };
    my $error = $@;
    chdir $home or die "chdir $home: $!";
    die $error if $error;
    die "no .tuk built in $dir:\n$out" unless $file;
    return "$dir/$file";
}

sub write_zip {
    my ($path, @members) = @_;
    my $zip = Archive::Zip->new;
    while (my ($name, $content) = splice @members, 0, 2) {
        my $member = $zip->addString($content, $name);
        $member->desiredCompressionMethod(COMPRESSION_DEFLATED);
    }
    $zip->writeToFileNamed($path) == AZ_OK or die "write $path";
    return $path;
}

sub quietly {
    my ($code) = @_;
    my $capture = File::Temp->new;
    open my $saved, '>&', \*STDOUT or die "dup stdout: $!";
    open STDOUT, '>&', $capture or die "redirect stdout: $!";
    my @result;
    my $ok = eval { @result = $code->(); 1 };
    my $error = $@;
    STDOUT->flush;
    open STDOUT, '>&', $saved or die "restore stdout: $!";
    die $error unless $ok;
    seek $capture, 0, 0;
    my $out = do { local $/; <$capture> };
    return ($out, @result);
}

1;
